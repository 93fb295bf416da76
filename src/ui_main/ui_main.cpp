// SPDX-License-Identifier: GPL-2.0-or-later
// Orvanta: watch and record the local cameras of this computer.
#include <iostream>

#include "camera_manager/capture.h"
#include "ui_main/app.h"

int main(int argc, char** argv) {
  return orvanta::run_app(argc, argv, orvanta::platform_capture_factory(), std::cin, std::cout,
                          std::cerr);
}
