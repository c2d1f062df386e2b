// Run once with node and @gltf-transform/core (npm): node make_independent.mjs rgb.png independent.glb
// Writes the independent glTF fixture used by the prop tests:
// a parent node (translation 10, 0, 0) with two children: "plain" (a triangle
// with normals, no UVs, unnamed material 1 with factor (0.5, 0.5, 0.5, 1)) and
// "mirror" (scale -1, 1, 1; a triangle without normals, material "tex" with
// an RGB PNG base-colour texture and alpha mode MASK).
import { Document, NodeIO } from '@gltf-transform/core';
import fs from 'fs';
const doc = new Document();
const buf = doc.createBuffer();
const acc = (arr, type) => doc.createAccessor().setArray(arr).setType(type).setBuffer(buf);
const tri = new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0]);
const nrm = new Float32Array([0, 0, 1, 0, 0, 1, 0, 0, 1]);
const uv = new Float32Array([0, 0, 1, 0, 0, 1]);
const idx = new Uint16Array([0, 1, 2]);
const tex = doc.createTexture('banner').setImage(new Uint8Array(fs.readFileSync(process.argv[2]))).setMimeType('image/png');
const textured = doc.createMaterial('tex').setBaseColorTexture(tex).setAlphaMode('MASK');
const unnamed0 = doc.createMaterial('').setBaseColorFactor([1, 0, 0, 1]);
const unnamed1 = doc.createMaterial('').setBaseColorFactor([0.5, 0.5, 0.5, 1]);
const plain = doc.createMesh().addPrimitive(doc.createPrimitive()
  .setAttribute('POSITION', acc(tri, 'VEC3')).setAttribute('NORMAL', acc(nrm, 'VEC3'))
  .setIndices(acc(idx, 'SCALAR')).setMaterial(unnamed1));
const mirror = doc.createMesh().addPrimitive(doc.createPrimitive()
  .setAttribute('POSITION', acc(tri, 'VEC3')).setAttribute('TEXCOORD_0', acc(uv, 'VEC2'))
  .setIndices(acc(idx, 'SCALAR')).setMaterial(textured));
const parent = doc.createNode('parent').setTranslation([10, 0, 0])
  .addChild(doc.createNode('plain').setMesh(plain))
  .addChild(doc.createNode('mirror').setMesh(mirror).setScale([-1, 1, 1]));
doc.createScene('s').addChild(parent);
await new NodeIO().write(process.argv[3], doc);
