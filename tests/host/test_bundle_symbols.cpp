// The built bundle's dynamic symbol table, read from the ELF file itself: the bundle exports
// its VST3 entry points and nothing of its own code, so two builds of the plug-in loaded into one
// host process cannot bind to each other's functions or data.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace vdr
{

namespace
{
// Names of the defined symbols that the shared object exports (global or weak binding, default or
// protected visibility) from its .dynsym section; empty names, an unreadable file or another
// format give an error message instead.
std::vector<std::string> exportedSymbols(const juce::File& file, std::string& error)
{
    juce::MemoryBlock data;
    if (!file.loadFileAsData(data))
    {
        error = "cannot read " + file.getFullPathName().toStdString();
        return {};
    }
    const auto* bytes = static_cast<const unsigned char*>(data.getData());
    const std::size_t size = data.getSize();
    auto inside = [size](std::size_t offset, std::size_t length)
    { return offset <= size && length <= size - offset; };

    Elf64_Ehdr header;
    if (!inside(0, sizeof header) || std::memcmp(bytes, ELFMAG, SELFMAG) != 0 ||
        bytes[EI_CLASS] != ELFCLASS64)
    {
        error = "not a 64-bit ELF file";
        return {};
    }
    std::memcpy(&header, bytes, sizeof header);
    auto section = [&](std::size_t index)
    {
        Elf64_Shdr s{};
        const std::size_t at = header.e_shoff + index * sizeof(Elf64_Shdr);
        if (index < header.e_shnum && inside(at, sizeof s)) std::memcpy(&s, bytes + at, sizeof s);
        return s;
    };

    std::vector<std::string> names;
    for (std::size_t i = 0; i < header.e_shnum; ++i)
    {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM) continue;
        const Elf64_Shdr strings = section(symbols.sh_link);
        if (!inside(symbols.sh_offset, symbols.sh_size) || !inside(strings.sh_offset, strings.sh_size))
        {
            error = "damaged .dynsym";
            return {};
        }
        for (std::size_t k = 1; k < symbols.sh_size / sizeof(Elf64_Sym); ++k)
        {
            Elf64_Sym symbol;
            std::memcpy(&symbol, bytes + symbols.sh_offset + k * sizeof symbol, sizeof symbol);
            const int binding = ELF64_ST_BIND(symbol.st_info);
            const int visibility = ELF64_ST_VISIBILITY(symbol.st_other);
            if (symbol.st_shndx == SHN_UNDEF ||
                (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) ||
                (visibility != STV_DEFAULT && visibility != STV_PROTECTED))
                continue;
            if (symbol.st_name >= strings.sh_size)
            {
                error = "damaged symbol name";
                return {};
            }
            const char* name = reinterpret_cast<const char*>(bytes + strings.sh_offset + symbol.st_name);
            names.emplace_back(name, strnlen(name, strings.sh_size - symbol.st_name));
        }
    }
    if (names.empty()) error = "no exported symbol at all";
    return names;
}
} // namespace

TEST(BundleSymbols, TheBundleExportsOnlyItsEntryPoints)
{
    std::string error;
    const std::vector<std::string> exported = exportedSymbols(juce::File(VDR_VST3_BINARY), error);
    ASSERT_TRUE(error.empty()) << error;

    // What a VST3 host looks up in the module.
    const std::set<std::string> entryPoints = {"GetPluginFactory", "ModuleEntry", "ModuleExit"};
    std::set<std::string> found;
    for (const std::string& name : exported)
    {
        EXPECT_EQ(entryPoints.count(name), 1u) << "exported: " << name;
        found.insert(name);
    }
    EXPECT_EQ(found, entryPoints);
}

} // namespace vdr
