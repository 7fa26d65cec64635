#include <exception>
#include <iostream>

#include "app/run.h"

int main(int argc, char** argv) {
  try {
    return lumivora::app::run(std::vector<std::string>(argv, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "error while running Lumivora: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "error while running Lumivora: an unexpected failure" << std::endl;
  }
  return 101;
}
