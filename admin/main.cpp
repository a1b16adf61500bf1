#include "admin/AdminTool.h"

#include <iostream>

int main(int argc, char** argv)
{
    return yelk::admin::runAdminTool(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout,
                                     std::cerr);
}
