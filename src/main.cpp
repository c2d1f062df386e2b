// vorbell: opens the editor's window on the default document and runs it.
#include "ui/run.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    ui::Options options;
    for (int i = 1; i < argc; ++i) options.args.emplace_back(argv[i]);
    const ui::Outcome out = ui::run(options);
    // note: background jobs may still run on detached threads; ending here
    // without static destructors keeps them off torn-down shared caches.
    std::fflush(nullptr);
    std::_Exit(out.status == 0 ? EXIT_SUCCESS : EXIT_FAILURE);
}
