// The viewport shader in GLSL 330, and the background gradient's.
#include "render/renderer.hpp"

namespace render {

// note: the two uniform blocks are std140 images of Globals and MeshUniform;
// varyings match by name. The matrices map depth to 0..1 (near..far); the
// vertex stage's last step remaps it to GL's -w..w clip range.
const char* const kShaderVertex = R"(#version 330 core
layout(std140) uniform Globals {
    mat4 view_proj;
    vec4 light_dir;
    vec4 eye;
    vec4 fog;
    vec4 sky;
};
layout(std140) uniform MeshUniform {
    mat4 model;
    vec4 color;
    vec4 params;
    vec4 mult;
    vec4 finish;
};
layout(location = 0) in vec3 pos;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 uv;
layout(location = 3) in vec3 tangent;
out vec3 v_world;
out vec3 v_normal;
out vec2 v_uv;
out vec3 v_tangent;

void main() {
    vec3 world = (model * vec4(pos, 1.0)).xyz;
    mat3 rot = mat3(model);
    v_world = world;
    v_normal = rot * normal;
    v_tangent = rot * tangent;
    v_uv = uv;
    vec4 clip = view_proj * vec4(world, 1.0);
    clip.z = 2.0 * clip.z - clip.w;
    gl_Position = clip;
}
)";

// Shades in stages: normal, base colour, sun and ambient, gloss, grid, fog, alpha. params.x picks
// the base with half-step limits: 1 is the simple texture, 2 the mix of four details, 3 the
// streaked strip, and up to 0.5 the flat colour. In mode 2 the weights in c1 are divided by their
// sum, so (0.5, 0.5, 0, 0) and (1, 1, 0, 0) both give half and half; the 0.001 floor prevents a
// division by zero. Fog grows as 1 - exp(-dist * fog.a): at 0.001, a distance of 1000 is 63% fog.
// Both uniform blocks must stay identical to the vertex stage's, or the program fails to link.
const char* const kShaderFragment = R"(#version 330 core
layout(std140) uniform Globals {
    mat4 view_proj;
    vec4 light_dir;
    vec4 eye;
    vec4 fog;
    vec4 sky;
};
layout(std140) uniform MeshUniform {
    mat4 model;
    vec4 color;
    vec4 params;
    vec4 mult;
    vec4 finish;
};
uniform sampler2D t0;
uniform sampler2D t1;
uniform sampler2D t2;
uniform sampler2D t3;
uniform sampler2D t4;
uniform sampler2D t5;
in vec3 v_world;
in vec3 v_normal;
in vec2 v_uv;
in vec3 v_tangent;
layout(location = 0) out vec4 frag;

// 1 on a line every `spacing` metres, falling to 0 within one pixel.
float grid_line(vec2 p, float spacing) {
    vec2 q = p / spacing;
    vec2 d = abs(fract(q - 0.5) - 0.5) / fwidth(q);
    return 1.0 - min(min(d.x, d.y), 1.0);
}

void main() {
    vec3 n = normalize(v_normal);
    if (!gl_FrontFacing && params.y < 0.5) n = -n;

    // Every sample before any branch: implicit derivatives need uniform control flow.
    vec4 c0 = texture(t0, v_uv);
    vec4 c1 = texture(t1, v_uv);
    vec4 d0 = texture(t2, v_uv * mult.x);
    vec4 d1 = texture(t3, v_uv * mult.y);
    vec4 d2 = texture(t4, v_uv * mult.z);
    vec4 d3 = texture(t5, v_uv * mult.w);

    float mode = params.x;
    vec4 base;
    if (mode > 0.5 && mode < 1.5) {
        base = c0 * vec4(color.rgb, 1.0);
        if (params.y > 0.5 && base.a < 0.5) discard;
        if (params.w > 0.5) {
            vec3 ts = vec3(2.0 * c1.r - 1.0, 1.0 - 2.0 * c1.g, 2.0 * c1.b - 1.0);
            vec3 t = normalize(v_tangent - n * dot(v_tangent, n));
            vec3 b = cross(n, t);
            n = normalize(t * ts.x + b * ts.y + n * ts.z);
        }
    } else if (mode > 2.5) {
        float edge = 1.0 - pow(abs(2.0 * v_uv.x - 1.0), 4.0);
        float streaks = 0.75 + 0.25 * sin(37.0 * v_uv.x);
        base = vec4(color.rgb, color.a * v_uv.y * edge * streaks);
    } else if (mode > 1.5) {
        vec4 m = c1 / max(c1.r + c1.g + c1.b + c1.a, 0.001);
        vec4 detail = d0 * m.r + d1 * m.g + d2 * m.b + d3 * m.a;
        base = vec4(c0.rgb * detail.rgb, 1.0);
    } else {
        base = color;
    }

    float sun = max(dot(n, light_dir.xyz), 0.0);
    vec3 ambient = mix(vec3(0.32, 0.30, 0.26), sky.rgb, 0.5 * n.y + 0.5) * 0.62;
    vec3 rgb = base.rgb * (ambient + vec3(1.0, 0.97, 0.9) * sun * 0.78);

    float gloss = finish.x;
    if (gloss > 0.0) {
        float metal = finish.y;
        vec3 v = normalize(eye.xyz - v_world);
        vec3 r = reflect(-v, n);
        vec3 env;
        if (r.y > 0.0) {
            env = mix(fog.rgb, sky.rgb, sqrt(max(r.y, 0.0)));
        } else {
            env = mix(vec3(0.18, 0.17, 0.15), fog.rgb, smoothstep(-0.3, 0.0, r.y));
        }
        float fresnel = 0.04 + 0.96 * pow(1.0 - max(dot(n, v), 0.0), 5.0);
        vec3 tint = mix(vec3(1.0), base.rgb, metal);
        vec3 h = normalize(light_dir.xyz + v);
        float power = exp2(10.0 * gloss + 1.0);
        float specular = pow(max(dot(n, h), 0.0), power) * (power + 8.0) / 25.0;
        if (dot(n, light_dir.xyz) < 0.0) specular = 0.0;
        rgb = rgb * (1.0 - 0.7 * metal) +
              tint * (env * mix(fresnel, 0.6, metal) * gloss + vec3(1.0, 0.97, 0.9) * specular * gloss);
    }

    if (params.z > 0.5 && sky.a > 0.5) {
        float minor = grid_line(v_world.xz, 10.0);
        float major = grid_line(v_world.xz, 100.0);
        rgb = rgb * (1.0 - 0.18 * minor) * (1.0 - 0.35 * major);
    }

    float dist = distance(v_world, eye.xyz);
    float f = 1.0 - exp(-dist * fog.a);
    vec3 colour = mix(rgb, fog.rgb, f);
    float alpha = finish.w > 0.5 ? base.a * finish.z : 1.0;
    frag = vec4(colour, alpha);
}
)";

// The background: a vertical gradient over the whole target from four
// corners made by the vertex index (a triangle strip).
const char* const kGradientVertex = R"(#version 330 core
out vec4 v_colour;
void main() {
    vec2 p = vec2(float(gl_VertexID & 1) * 2.0 - 1.0, 1.0 - float(gl_VertexID >> 1) * 2.0);
    const vec4 top = vec4(107.0, 153.0, 216.0, 255.0) / 255.0;
    const vec4 bottom = vec4(188.0, 209.0, 229.0, 255.0) / 255.0;
    v_colour = p.y > 0.0 ? top : bottom;
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

// Passes the interpolated corner colour straight through, with no light or fog: halfway down,
// (107, 153, 216) and (188, 209, 229) meet at about (148, 181, 223). Alpha is 1 throughout, as
// both ends have 255 / 255.
const char* const kGradientFragment = R"(#version 330 core
in vec4 v_colour;
layout(location = 0) out vec4 frag;
void main() { frag = v_colour; }
)";

}  // namespace render
