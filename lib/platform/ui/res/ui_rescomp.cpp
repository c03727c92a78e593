// ui-rescomp: compiles resource files of the project's text format (rc_compiler.h) into a C++
// file of tables that the program links.
//
//   ui-rescomp [--install] --symbol NAME --output OUT.cpp [--depfile OUT.d] INPUT...
//
// --install makes the tables the program's resources when the program starts. A bad line, a
// duplicate id or an unreadable image stops the compiler with "<file>:<line>: <message>" on
// standard error and exit code 1; the output file is then not written.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/ui/res/rc_compiler.h"

namespace {

int usage() {
    std::cerr << "usage: ui-rescomp [--install] --symbol NAME --output OUT.cpp [--depfile OUT.d] "
                 "INPUT...\n";
    return 2;
}

bool validSymbol(const std::string& s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) {
        return false;
    }
    for (char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
            return false;
        }
    }
    return true;
}

// Writes `text` through a temporary file renamed into place.
bool writeFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!(out << text) || !out.flush()) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

std::string escapedPath(const std::filesystem::path& path) {
    std::string out;
    for (char c : std::filesystem::absolute(path).lexically_normal().string()) {
        if (c == ' ' || c == '#' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string symbol;
    std::string output;
    std::string depfile;
    bool install = false;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--install") {
            install = true;
        } else if ((arg == "--symbol" || arg == "--output" || arg == "--depfile") && i + 1 < argc) {
            (arg == "--symbol" ? symbol : arg == "--output" ? output : depfile) = argv[++i];
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            inputs.push_back(arg);
        }
    }
    if (!validSymbol(symbol) || output.empty() || inputs.empty()) {
        return usage();
    }
    ui::res::rc::Source source;
    std::string generated;
    try {
        for (const std::string& input : inputs) {
            ui::res::rc::ParseFile(input, source);
        }
        generated = ui::res::rc::GenerateCpp(source, symbol, install);
    } catch (const ui::res::rc::Error& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    if (!writeFile(output, generated)) {
        std::cerr << output << ": cannot write the output\n";
        return 1;
    }
    if (!depfile.empty()) {
        std::string rule = escapedPath(output) + ":";
        for (const auto& input : source.inputs) {
            rule += " " + escapedPath(input);
        }
        if (!writeFile(depfile, rule + "\n")) {
            std::cerr << depfile << ": cannot write the dependency file\n";
            return 1;
        }
    }
    return 0;
}
