// The dynamic symbols of a shared library file.
#pragma once

#include <string>
#include <vector>

struct ElfSymbol {
  std::string name;
  bool defined;
  bool function;
};

// False with a message when the file is not a readable 64-bit ELF object.
bool read_dynamic_symbols(const std::string &file, std::vector<ElfSymbol> *out, std::string *error);
