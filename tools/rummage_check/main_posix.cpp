/*
 * Converts the arguments after argv[0] from UTF-8, adds this program's own path, and exits with
 * the code run returns.
 */
#include <iostream>

#include "rummage/pe_image.h"
#include "platform/text.h"
#include "tools/rummage_check/check.h"

int main(int argc, char** argv) {
    mistveil::check::Options options;
    for (int i = 1; i < argc; ++i) {
        options.arguments.push_back(mistveil::platform::from_utf8(argv[i]));
    }
    options.own_path = mistveil::module_file_name(nullptr);
    return mistveil::check::run(options, std::cout);
}
