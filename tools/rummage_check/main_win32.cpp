/*
 * Fills the options from the wide command line, so arguments keep characters outside the ANSI code
 * page, and exits with run's code.
 */
#include <windows.h>
#include <shellapi.h>

#include <iostream>

#include "rummage/pe_image.h"
#include "tools/rummage_check/check.h"

int main() {
    // Paths are printed as UTF-8.
    SetConsoleOutputCP(CP_UTF8);
    mistveil::check::Options options;
    int count = 0;
    // CommandLineToArgvW returns one block freed by LocalFree, so the strings are copied first.
    if (LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) {
            options.arguments.emplace_back(arguments[i]);
        }
        LocalFree(arguments);
    }
    options.own_path = mistveil::module_file_name(nullptr);
    options.look_beside_itself = true;
    return mistveil::check::run(options, std::cout);
}
