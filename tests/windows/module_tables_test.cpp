// The cross-built module's export and import tables, read with mingw-w64's
// objdump: the DLL must call itself Ostrel_Mosaic.aex, export the two entry
// points and nothing else, and import only KERNEL32 and the C runtime (the C++
// runtime, libgcc and winpthread are linked in).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct PeTables {
  std::string dll_name;              // the export table's own name of the DLL
  std::vector<std::string> exports;  // exported names
  std::vector<std::string> imports;  // imported DLLs
};

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Reads the tables from the text of `objdump -p`.
PeTables parse_objdump(const std::string& text) {
  PeTables t;
  std::istringstream in(text);
  std::string line;
  bool in_export_table = false;
  bool in_name_list = false;
  while (std::getline(in, line)) {
    const std::string s = trim(line);
    if (starts_with(s, "The Export Tables")) in_export_table = true;
    // "Name  <address> Ostrel_Mosaic.aex", before the "Name Pointer Table" line.
    if (in_export_table && t.dll_name.empty() && starts_with(s, "Name ")) {
      t.dll_name = s.substr(s.find_last_of(" \t") + 1);
    }
    if (starts_with(s, "[Ordinal/Name Pointer] Table")) {
      in_name_list = true;
      continue;
    }
    if (in_name_list) {
      // "[   0] EffectMain"; the list ends at the first line of another form.
      if (!starts_with(s, "[") || s.find(']') == std::string::npos) {
        in_name_list = false;
        in_export_table = false;
      } else {
        t.exports.push_back(trim(s.substr(s.find(']') + 1)));
      }
    }
    if (starts_with(s, "DLL Name:")) t.imports.push_back(trim(s.substr(9)));
  }
  return t;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool is_allowed_import(const std::string& dll) {
  const std::string d = lower(dll);
  return d == "kernel32.dll" || d == "msvcrt.dll" || d == "ucrtbase.dll" ||
         (starts_with(d, "api-ms-win-crt-") && d.size() > 4 && d.substr(d.size() - 4) == ".dll");
}

// Everything wrong with the tables, one line each; empty when they are right.
std::vector<std::string> table_faults(const PeTables& t) {
  std::vector<std::string> faults;
  if (t.dll_name != "Ostrel_Mosaic.aex") faults.push_back("DLL name '" + t.dll_name + "'");
  std::vector<std::string> exports = t.exports;
  std::sort(exports.begin(), exports.end());
  if (exports != std::vector<std::string>{"EffectMain", "PluginDataEntryFunction2"}) {
    std::string list;
    for (const auto& e : exports) list += " " + e;
    faults.push_back("exports:" + list);
  }
  bool kernel32 = false;
  for (const auto& dll : t.imports) {
    if (!is_allowed_import(dll)) faults.push_back("imports " + dll);
    kernel32 = kernel32 || lower(dll) == "kernel32.dll";
  }
  if (!kernel32) faults.push_back("no import of KERNEL32.dll");
  return faults;
}

std::string run_objdump(const std::string& file) {
  const std::string command = "LC_ALL=C '" OSTREL_OBJDUMP "' -p '" + file + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

TEST(WindowsModuleTables, NameExportsAndImports) {
  const std::string dump = run_objdump(OSTREL_WINDOWS_MODULE);
  const PeTables t = parse_objdump(dump);
  EXPECT_EQ(table_faults(t), std::vector<std::string>{}) << dump;
}

// The check itself, on an excerpt of objdump's output for a DLL that gets
// everything wrong: another name, a third export, the shared C++ runtime.
TEST(WindowsModuleTables, CheckFlagsEveryFault) {
  const std::string dump =
      "The Import Tables (interpreted .idata section contents)\n"
      "\tDLL Name: KERNEL32.dll\n"
      "\tDLL Name: libstdc++-6.dll\n"
      "\tDLL Name: msvcrt.dll\n"
      "\n"
      "The Export Tables (interpreted .edata section contents)\n"
      "\n"
      "Name \t\t\t\t000000000004103c ostrel_module.dll\n"
      "Table Addresses\n"
      "\tName Pointer Table \t\t0000000000041030\n"
      "[Ordinal/Name Pointer] Table\n"
      "\t[   0] EffectMain\n"
      "\t[   1] PluginDataEntryFunction2\n"
      "\t[   2] _ZN6ostrel10pipl_bytesEv\n"
      "\n"
      "The Function Table (interpreted .pdata section contents)\n";
  const PeTables t = parse_objdump(dump);
  EXPECT_EQ(t.exports.size(), 3u);
  EXPECT_EQ(table_faults(t), (std::vector<std::string>{
                                 "DLL name 'ostrel_module.dll'",
                                 "exports: EffectMain PluginDataEntryFunction2 _ZN6ostrel10pipl_bytesEv",
                                 "imports libstdc++-6.dll",
                             }));
}

TEST(WindowsModuleTables, CheckNeedsKernel32) {
  PeTables t{"Ostrel_Mosaic.aex", {"PluginDataEntryFunction2", "EffectMain"}, {}};
  EXPECT_EQ(table_faults(t), std::vector<std::string>{"no import of KERNEL32.dll"});
  t.imports = {"kernel32.dll", "api-ms-win-crt-math-l1-1-0.dll", "ucrtbase.dll"};
  EXPECT_EQ(table_faults(t), std::vector<std::string>{});
}

}  // namespace
