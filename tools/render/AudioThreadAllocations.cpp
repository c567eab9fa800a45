/*
 * Counts heap allocations per thread. It defines the malloc family and the global operator new and
 * delete in the executable, each forwarding to glibc's internal functions; counting is compiled
 * out under sanitizers. A thread switches counting on with countOnThisThread, reads its running
 * total with countedOnThisThread, and gets up to 16 recorded call sites as function names from
 * takeCallers. bundleUsesHostAllocator reads a plug-in's ELF dynamic symbols to judge whether its
 * allocations reach these definitions.
 */
#include "AudioThreadAllocations.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 // Sanitizers replace malloc themselves, so the counting definitions are left out under GCC's
 // sanitizer macros and clang's feature checks.
 #define KORVEL_COUNTING_ALLOCATOR 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define KORVEL_COUNTING_ALLOCATOR 0
 #endif
#endif
#ifndef KORVEL_COUNTING_ALLOCATOR
 #define KORVEL_COUNTING_ALLOCATOR 1
#endif

namespace
{
// Constant-initialised thread-local storage of the executable: safe to touch from the very first
// allocation of a thread, before any constructor has run.
thread_local bool countingThisThread = false;
// Set while operator new calls malloc, so one new counts once and is attributed to new's caller,
// not to allocateNew.
thread_local bool insideNew = false;
thread_local std::uint64_t allocationCount = 0;
// Holds caller addresses since the last takeCallers. After 16, further allocations are still
// counted but not recorded.
thread_local void* callers[16] = {};
thread_local int callerCount = 0;

#if KORVEL_COUNTING_ALLOCATOR
// Counts an allocation and remembers the code that asked for it (operator new's caller, or
// malloc's when it was called directly).
inline void noteAllocation (void* caller)
{
    if (! countingThisThread || insideNew)
        return;
    ++allocationCount;
    if (callerCount < 16)
        callers[callerCount++] = caller;
}
#endif
} // namespace

#if KORVEL_COUNTING_ALLOCATOR
// The process's allocator: glibc's, counted. Every shared object that imports malloc binds to these
// definitions of the executable, the plug-ins' C++ runtime included.
extern "C"
{
// These are glibc's internal entry points. Forwarding to them instead of malloc keeps the
// definitions below from calling themselves.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t size)
{
    noteAllocation (__builtin_return_address (0));
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    noteAllocation (__builtin_return_address (0));
    return __libc_calloc (count, size);
}

void* realloc (void* block, size_t size)
{
    noteAllocation (__builtin_return_address (0));
    return __libc_realloc (block, size);
}

void free (void* block)
{
    __libc_free (block);
}

void* memalign (size_t alignment, size_t size)
{
    noteAllocation (__builtin_return_address (0));
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    noteAllocation (__builtin_return_address (0));
    return __libc_memalign (alignment, size);
}

// Rejects an alignment below pointer size or not a power of two before counting. For example, 24 &
// 23 = 16, so 24 gives EINVAL. On failure, *result is left unchanged.
int posix_memalign (void** result, size_t alignment, size_t size)
{
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    noteAllocation (__builtin_return_address (0));
    void* block = __libc_memalign (alignment, size);
    if (block == nullptr)
        return ENOMEM;
    *result = block;
    return 0;
}
}

namespace
{
// A zero-byte request becomes one byte so new still returns a distinct block. insideNew stops the
// inner malloc from counting the allocation a second time.
void* allocateNew (std::size_t size, void* caller)
{
    noteAllocation (caller);
    insideNew = true;
    void* block = malloc (size == 0 ? 1 : size);
    insideNew = false;
    return block;
}
} // namespace

// operator new of every shared object binds here too, so the code that asked is known.
void* operator new (std::size_t size)
{
    if (void* block = allocateNew (size, __builtin_return_address (0)))
        return block;
    // The plain forms throw on a null block; the nothrow forms return it.
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    if (void* block = allocateNew (size, __builtin_return_address (0)))
        return block;
    throw std::bad_alloc();
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateNew (size, __builtin_return_address (0));
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateNew (size, __builtin_return_address (0));
}

// Every block from these operator new forms came from malloc, so delete hands it to free.
void operator delete (void* block) noexcept { free (block); }
void operator delete[] (void* block) noexcept { free (block); }
void operator delete (void* block, std::size_t) noexcept { free (block); }
void operator delete[] (void* block, std::size_t) noexcept { free (block); }
#endif

namespace korvel::allocations
{
// False when built with a sanitizer; the count then never moves.
bool countingBuilt()
{
    return KORVEL_COUNTING_ALLOCATOR != 0;
}

void countOnThisThread (bool on)
{
    countingThisThread = on;
}

std::uint64_t countedOnThisThread()
{
    return allocationCount;
}

namespace
{
// The name of the function at an address of a loaded object, from the object's full symbol table
// (hidden functions included) when it has one.
juce::String functionAt (void* address)
{
    // dladdr gives the object's path, its load base and a nearby dynamic symbol name. The address
    // minus the base is then matched against the STT_FUNC entries of the file's SHT_SYMTAB. For
    // example, B + 0x1234 falls in a symbol of value 0x1200 and size 0x80.
    Dl_info info {};
    if (dladdr (address, &info) == 0 || info.dli_fname == nullptr)
        return "an unknown object";
    const juce::File object (juce::String::fromUTF8 (info.dli_fname));
    const auto offset = (std::uintptr_t) address - (std::uintptr_t) info.dli_fbase;
    juce::String name = info.dli_sname != nullptr ? juce::String::fromUTF8 (info.dli_sname) : juce::String();

    // Each object file is read once and kept for later lookups; an empty or unreadable file is
    // retried on each call.
    static std::map<juce::String, juce::MemoryBlock> files;
    auto& data = files[object.getFullPathName()];
    if (data.isEmpty())
        object.loadFileAsData (data);
    const auto* bytes = static_cast<const unsigned char*> (data.getData());
    Elf64_Ehdr header {};
    if (data.getSize() >= sizeof header)
        std::memcpy (&header, bytes, sizeof header);
    if (std::memcmp (header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64
        && header.e_shoff + (size_t) header.e_shnum * sizeof (Elf64_Shdr) <= data.getSize())
    {
        for (size_t i = 0; i < header.e_shnum; ++i)
        {
            Elf64_Shdr table, strings;
            std::memcpy (&table, bytes + header.e_shoff + i * sizeof (Elf64_Shdr), sizeof table);
            if (table.sh_type != SHT_SYMTAB || table.sh_link >= header.e_shnum || table.sh_offset + table.sh_size > data.getSize())
                continue;
            std::memcpy (&strings, bytes + header.e_shoff + table.sh_link * sizeof (Elf64_Shdr), sizeof strings);
            for (size_t at = 0; at + sizeof (Elf64_Sym) <= table.sh_size; at += sizeof (Elf64_Sym))
            {
                Elf64_Sym symbol;
                std::memcpy (&symbol, bytes + table.sh_offset + at, sizeof symbol);
                // If several functions cover the offset, the last one in the table wins.
                if (ELF64_ST_TYPE (symbol.st_info) == STT_FUNC && offset >= symbol.st_value && offset < symbol.st_value + symbol.st_size
                    && symbol.st_name < strings.sh_size && strings.sh_offset + strings.sh_size <= data.getSize())
                    name = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + strings.sh_offset + symbol.st_name));
            }
        }
    }
    // With no symbol, only the file is named. Otherwise a mangled C++ name is demangled and the
    // buffer from __cxa_demangle is released with free.
    if (name.isEmpty())
        return "code in " + object.getFileName();
    int status = 0;
    if (char* readable = abi::__cxa_demangle (name.toRawUTF8(), nullptr, nullptr, &status))
    {
        name = juce::String::fromUTF8 (readable);
        ::free (readable);
    }
    return name + " (" + object.getFileName() + ")";
}
} // namespace

juce::StringArray takeCallers()
{
    juce::StringArray names;
    // Copies the addresses and clears the count before resolving them. functionAt allocates, and
    // on a counted thread those allocations would append to callers while it is being read.
    // Repeated names are listed once.
    const int count = callerCount;
    void* taken[16];
    std::copy (callers, callers + count, taken);
    callerCount = 0;
    for (int i = 0; i < count; ++i)
        names.addIfNotAlreadyThere (functionAt (taken[i]));
    return names;
}

namespace
{
// How one shared object gets its memory, from its dynamic symbol table.
struct AllocatorUse
{
    bool readable = false;
    bool importsAllocator = false;  // calls malloc or operator new through the global symbol scope
    bool bindsOwnAllocator = false; // defines one that its own calls resolve to
};

// Returns readable false unless the file is a 64-bit ELF object whose section headers and every
// section lie within it. readable becomes true only after the whole scan completes.
AllocatorUse allocatorUseOf (const juce::File& sharedObject)
{
    AllocatorUse use;
    juce::MemoryBlock data;
    if (! sharedObject.loadFileAsData (data) || data.getSize() < sizeof (Elf64_Ehdr))
        return use;
    const auto* bytes = static_cast<const unsigned char*> (data.getData());
    const auto size = data.getSize();
    Elf64_Ehdr header;
    std::memcpy (&header, bytes, sizeof header);
    if (std::memcmp (header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64
        || header.e_shentsize != sizeof (Elf64_Shdr) || header.e_shoff + (size_t) header.e_shnum * sizeof (Elf64_Shdr) > size)
        return use;

    auto section = [&] (size_t index)
    {
        Elf64_Shdr s;
        std::memcpy (&s, bytes + header.e_shoff + index * sizeof (Elf64_Shdr), sizeof s);
        return s;
    };

    bool symbolic = false;
    std::vector<juce::String> defined;
    for (size_t i = 0; i < header.e_shnum; ++i)
    {
        const auto s = section (i);
        if (s.sh_offset + s.sh_size > size)
            return use;
        if (s.sh_type == SHT_DYNAMIC)
            for (size_t at = 0; at + sizeof (Elf64_Dyn) <= s.sh_size; at += sizeof (Elf64_Dyn))
            {
                Elf64_Dyn entry;
                std::memcpy (&entry, bytes + s.sh_offset + at, sizeof entry);
                // DT_SYMBOLIC, or DF_SYMBOLIC in DT_FLAGS, makes the object's own definitions bind
                // before the global scope.
                if (entry.d_tag == DT_SYMBOLIC || (entry.d_tag == DT_FLAGS && (entry.d_un.d_val & DF_SYMBOLIC) != 0))
                    symbolic = true;
            }
        if (s.sh_type != SHT_DYNSYM || s.sh_link >= header.e_shnum)
            continue;
        const auto strings = section (s.sh_link);
        if (strings.sh_offset + strings.sh_size > size)
            return use;
        for (size_t at = 0; at + sizeof (Elf64_Sym) <= s.sh_size; at += sizeof (Elf64_Sym))
        {
            Elf64_Sym symbol;
            std::memcpy (&symbol, bytes + s.sh_offset + at, sizeof symbol);
            if (symbol.st_name >= strings.sh_size)
                continue;
            const char* name = reinterpret_cast<const char*> (bytes + strings.sh_offset + symbol.st_name);
            const auto nameLength = strnlen (name, strings.sh_size - symbol.st_name);
            const juce::String n (name, nameLength);
            // _Znwm and _Znam are the mangled names of operator new and new[] taking an unsigned
            // long size.
            if (n != "malloc" && n != "calloc" && n != "realloc" && n != "_Znwm" && n != "_Znam")
                continue;
            // An undefined symbol is imported, and a protected one resolves inside the object. A
            // default-visibility definition binds locally only under symbolic binding, which is
            // checked after all sections are read.
            if (symbol.st_shndx == SHN_UNDEF)
                use.importsAllocator = true;
            else if (ELF64_ST_VISIBILITY (symbol.st_other) == STV_PROTECTED)
                use.bindsOwnAllocator = true;
            else
                defined.push_back (n);
        }
    }
    if (symbolic && ! defined.empty())
        use.bindsOwnAllocator = true;
    use.readable = true;
    return use;
}
} // namespace

bool bundleUsesHostAllocator (const juce::File& bundle, juce::String& why)
{
    // A directory is searched recursively for .so files; any other path is checked as a single
    // object.
    const auto objects = bundle.isDirectory() ? bundle.findChildFiles (juce::File::findFiles, true, "*.so")
                                              : juce::Array<juce::File> { bundle };
    if (objects.isEmpty())
    {
        why = "no shared object in the bundle";
        return false;
    }
    // The first object that is unreadable, binds its own allocator or imports none sets why and
    // fails the bundle. True means every object imports an allocator and none binds its own.
    for (const auto& object : objects)
    {
        const auto use = allocatorUseOf (object);
        if (! use.readable)
            why = object.getFileName() + " is not a readable 64-bit ELF object";
        else if (use.bindsOwnAllocator)
            why = object.getFileName() + " binds an allocator of its own";
        else if (! use.importsAllocator)
            why = object.getFileName() + " imports no allocator from the host";
        else
            continue;
        return false;
    }
    return true;
}
} // namespace korvel::allocations
