// morvik-cli: runs Morvik models without a display.
#include <CLI/CLI.hpp>

#include <iostream>

int main(int argc, char** argv) {
    CLI::App app{
        "Morvik headless runner: load, fly and analyse ion-optics models without a display"};
    app.set_version_flag("--version", std::string("morvik-cli ") + MORVIK_VERSION);
    app.require_subcommand(0);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    if (argc == 1) std::cout << app.help();
    return 0;
}
