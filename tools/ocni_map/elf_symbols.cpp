/*
 * Lists the named global and weak symbols in the dynamic symbol table of a 64-bit ELF file. The
 * whole file is loaded into memory, and the section headers lead to the symbol table and its
 * string table, with ranges checked against the file size before they are read.
 */
#include "elf_symbols.hpp"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

// Symbols are appended to out without clearing it. Every failure comes before the first append, so
// out is unchanged on false.
bool read_dynamic_symbols(const std::string &file, std::vector<ElfSymbol> *out, std::string *error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "cannot read " + file;
    return false;
  }
  std::vector<char> img((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Comparing len with the remaining bytes avoids overflow in off + len. With 100 bytes, offset 90
  // and length 20 fail because 20 > 10.
  auto fits = [&](uint64_t off, uint64_t len) { return off <= img.size() && len <= img.size() - off; };
  Elf64_Ehdr eh;
  if (!fits(0, sizeof eh)) goto bad;
  std::memcpy(&eh, img.data(), sizeof eh);
  // The entry size must match because the loop steps by sizeof(Elf64_Shdr).
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_shentsize != sizeof(Elf64_Shdr) || !fits(eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr)))
    goto bad;
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    // Copied with memcpy because file offsets need not be aligned for the struct.
    std::memcpy(&sh, img.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
    if (sh.sh_type != SHT_DYNSYM) continue;
    // sh_link is the index of the section holding this table's names.
    if (sh.sh_link >= eh.e_shnum || !fits(sh.sh_offset, sh.sh_size)) goto bad;
    Elf64_Shdr strs;
    std::memcpy(&strs, img.data() + eh.e_shoff + sh.sh_link * sizeof strs, sizeof strs);
    if (!fits(strs.sh_offset, strs.sh_size)) goto bad;
    // A trailing partial entry is ignored: with 24-byte entries and size 50, offsets 0 and 24 are
    // read.
    for (uint64_t off = 0; off + sizeof(Elf64_Sym) <= sh.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, img.data() + sh.sh_offset + off, sizeof sym);
      if (sym.st_name == 0 || sym.st_name >= strs.sh_size) continue;
      int bind = ELF64_ST_BIND(sym.st_info);
      if (bind != STB_GLOBAL && bind != STB_WEAK) continue;
      const char *name = img.data() + strs.sh_offset + sym.st_name;
      // strnlen stops at the string table's end if a name lacks its terminator.
      out->push_back({std::string(name, strnlen(name, strs.sh_size - sym.st_name)), sym.st_shndx != SHN_UNDEF,
                      ELF64_ST_TYPE(sym.st_info) == STT_FUNC});
    }
    return true;
  }
// Also reached by falling out of the loop when no dynamic symbol section was found.
bad:
  *error = file + " is not a 64-bit ELF shared library with dynamic symbols";
  return false;
}
