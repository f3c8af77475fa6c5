// A stand-in for the 7-Zip plug-in library, for Unzip's tests: it hands every call to the real library
// ($TOVREL_REAL_7Z_LIBRARY, else /usr/lib/p7zip/7z.so) and, while the file $SESSION_EXTRACT_HOLD exists, holds
// an extraction at its progress reports, before Unzip sees each one. So a test finds the extraction under
// way for as long as it needs (to pause it through the window, to close the window) and lets it go by
// removing the file; the report then goes straight to Unzip, which stops there when it is paused, before
// the library writes anything more.
//   SESSION_EXTRACT_HOLD_FROM  a byte count: only reports of at least that much extracted are held (a
//                              password test, which decodes little, goes through)
//   SESSION_EXTRACT_LOG        a file that gets a line for each report held ("held N"), handed to Unzip
//                              ("handed N <thread id>") and answered by Unzip ("answered N"), N counting from 1
// Unzip loads it as any 7-Zip library, from its setting TOVREL_7Z_LIBRARY.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

// The library's types, with external linkage: the compiler must not take these classes for the only
// implementations of the interfaces (the inner objects are the real library's).
namespace held7z {

using HRESULT = int32_t;
using PROPID = uint32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
bool same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
constexpr GUID libraryIid(uint8_t group, uint8_t number) {
    return GUID{0x23170F69, 0x40C1, 0x278A, {0, 0, 0, group, 0, number, 0, 0}};
}
constexpr GUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID IID_IProgress = libraryIid(0x00, 0x05);
constexpr GUID IID_IArchiveExtractCallback = libraryIid(0x06, 0x20);
constexpr GUID IID_IInArchive = libraryIid(0x06, 0x60);

// The library's interfaces (vtables of QueryInterface, AddRef, Release and the methods, no destructor).
struct IUnknown {
    virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
};
struct IProgress : IUnknown {
    virtual HRESULT SetTotal(uint64_t total) = 0;
    virtual HRESULT SetCompleted(const uint64_t* completed) = 0;
};
struct IArchiveExtractCallback : IProgress {
    virtual HRESULT GetStream(uint32_t index, void** outStream, int32_t askExtractMode) = 0;
    virtual HRESULT PrepareOperation(int32_t askExtractMode) = 0;
    virtual HRESULT SetOperationResult(int32_t opResult) = 0;
};
struct IInArchive : IUnknown {
    virtual HRESULT Open(void* stream, const uint64_t* maxCheckStartPosition, void* callback) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT GetNumberOfItems(uint32_t* numItems) = 0;
    virtual HRESULT GetProperty(uint32_t index, PROPID propID, void* value) = 0;
    virtual HRESULT Extract(const uint32_t* indices, uint32_t numItems, int32_t testMode,
                            IArchiveExtractCallback* callback) = 0;
    virtual HRESULT GetArchiveProperty(PROPID propID, void* value) = 0;
    virtual HRESULT GetNumberOfProperties(uint32_t* numProps) = 0;
    virtual HRESULT GetPropertyInfo(uint32_t index, void** name, PROPID* propID, uint16_t* varType) = 0;
    virtual HRESULT GetNumberOfArchiveProperties(uint32_t* numProps) = 0;
    virtual HRESULT GetArchivePropertyInfo(uint32_t index, void** name, PROPID* propID, uint16_t* varType) = 0;
};

void* realLibrary() {
    static void* handle = [] {
        const char* path = std::getenv("TOVREL_REAL_7Z_LIBRARY");
        void* h = dlopen(path && *path ? path : "/usr/lib/p7zip/7z.so", RTLD_NOW | RTLD_LOCAL);
        if (!h) std::fprintf(stderr, "held 7-Zip library: %s\n", dlerror());
        return h;
    }();
    return handle;
}

template <typename Fn>
Fn real(const char* name) {
    void* h = realLibrary();
    return h ? reinterpret_cast<Fn>(dlsym(h, name)) : nullptr;
}

// While the hold file exists (at most four minutes: a test that never lets go does not keep Unzip).
bool holdAsked() {
    const char* hold = std::getenv("SESSION_EXTRACT_HOLD");
    if (!hold || !*hold) return false;
    std::FILE* f = std::fopen(hold, "r");
    if (!f) return false;
    std::fclose(f);
    return true;
}
void holdWhileAsked() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (holdAsked() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// A line of the log, written whole and flushed at once, so a test that reads it finds what happened so far.
void logLine(const char* format, unsigned long number, long thread = -1) {
    const char* path = std::getenv("SESSION_EXTRACT_LOG");
    if (!path || !*path) return;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, format, number, thread);
        std::fclose(f);
    }
}

uint64_t holdFrom() {
    const char* from = std::getenv("SESSION_EXTRACT_HOLD_FROM");
    return from && *from ? std::strtoull(from, nullptr, 10) : 0;
}

// One progress report: held while asked, then handed to Unzip.
HRESULT report(IArchiveExtractCallback* unzip, const uint64_t* completed) {
    static std::atomic<unsigned long> reports{0};
    const unsigned long n = ++reports;
    if ((completed ? *completed : 0) >= holdFrom() && holdAsked()) {
        logLine("held %lu\n", n);
        holdWhileAsked();
    }
    logLine("handed %lu %ld\n", n, static_cast<long>(::syscall(SYS_gettid)));
    const HRESULT r = unzip->SetCompleted(completed);
    logLine("answered %lu\n", n);
    return r;
}

class HeldCallback final : public IArchiveExtractCallback {
public:
    explicit HeldCallback(IArchiveExtractCallback* inner) : m_inner(inner) { m_inner->AddRef(); }

    HRESULT QueryInterface(const GUID& iid, void** out) override {
        if (same(iid, IID_IUnknown) || same(iid, IID_IProgress) || same(iid, IID_IArchiveExtractCallback)) {
            *out = static_cast<IArchiveExtractCallback*>(this);
            AddRef();
            return S_OK;
        }
        // The password and anything else the library asks for: Unzip's own.
        return m_inner->QueryInterface(iid, out);
    }
    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override {
        const uint32_t left = --m_refs;
        if (left == 0) {
            m_inner->Release();
            delete this;
        }
        return left;
    }
    HRESULT SetTotal(uint64_t total) override { return m_inner->SetTotal(total); }
    HRESULT SetCompleted(const uint64_t* completed) override { return report(m_inner, completed); }
    HRESULT GetStream(uint32_t index, void** outStream, int32_t mode) override {
        return m_inner->GetStream(index, outStream, mode);
    }
    HRESULT PrepareOperation(int32_t mode) override { return m_inner->PrepareOperation(mode); }
    HRESULT SetOperationResult(int32_t result) override { return m_inner->SetOperationResult(result); }

private:
    IArchiveExtractCallback* m_inner;
    uint32_t m_refs = 1;
};

class HeldArchive final : public IInArchive {
public:
    explicit HeldArchive(IInArchive* inner) : m_inner(inner) {}

    HRESULT QueryInterface(const GUID& iid, void** out) override {
        if (same(iid, IID_IUnknown) || same(iid, IID_IInArchive)) {
            *out = static_cast<IInArchive*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++m_refs; }
    uint32_t Release() override {
        const uint32_t left = --m_refs;
        if (left == 0) {
            m_inner->Release();
            delete this;
        }
        return left;
    }
    HRESULT Open(void* stream, const uint64_t* max, void* callback) override { return m_inner->Open(stream, max, callback); }
    HRESULT Close() override { return m_inner->Close(); }
    HRESULT GetNumberOfItems(uint32_t* n) override { return m_inner->GetNumberOfItems(n); }
    HRESULT GetProperty(uint32_t index, PROPID id, void* value) override { return m_inner->GetProperty(index, id, value); }
    HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t testMode, IArchiveExtractCallback* callback) override {
        if (!callback) return m_inner->Extract(indices, count, testMode, callback);
        auto* held = new HeldCallback(callback);
        const HRESULT r = m_inner->Extract(indices, count, testMode, held);
        held->Release();
        return r;
    }
    HRESULT GetArchiveProperty(PROPID id, void* value) override { return m_inner->GetArchiveProperty(id, value); }
    HRESULT GetNumberOfProperties(uint32_t* n) override { return m_inner->GetNumberOfProperties(n); }
    HRESULT GetPropertyInfo(uint32_t index, void** name, PROPID* id, uint16_t* type) override {
        return m_inner->GetPropertyInfo(index, name, id, type);
    }
    HRESULT GetNumberOfArchiveProperties(uint32_t* n) override { return m_inner->GetNumberOfArchiveProperties(n); }
    HRESULT GetArchivePropertyInfo(uint32_t index, void** name, PROPID* id, uint16_t* type) override {
        return m_inner->GetArchivePropertyInfo(index, name, id, type);
    }

private:
    IInArchive* m_inner;
    uint32_t m_refs = 1;
};

} // namespace held7z

using namespace held7z;

// The library's exports: each the real one's, CreateObject wrapping the archive objects it makes.
extern "C" {

__attribute__((visibility("default"))) HRESULT CreateObject(const GUID* clsid, const GUID* iid, void** out) {
    auto fn = real<HRESULT (*)(const GUID*, const GUID*, void**)>("CreateObject");
    if (!fn) return E_FAIL;
    const HRESULT r = fn(clsid, iid, out);
    if (r == S_OK && *out && same(*iid, IID_IInArchive)) *out = static_cast<IInArchive*>(new HeldArchive(static_cast<IInArchive*>(*out)));
    return r;
}
__attribute__((visibility("default"))) HRESULT GetNumberOfFormats(uint32_t* count) {
    auto fn = real<HRESULT (*)(uint32_t*)>("GetNumberOfFormats");
    return fn ? fn(count) : E_FAIL;
}
__attribute__((visibility("default"))) HRESULT GetHandlerProperty2(uint32_t format, PROPID id, void* value) {
    auto fn = real<HRESULT (*)(uint32_t, PROPID, void*)>("GetHandlerProperty2");
    return fn ? fn(format, id, value) : E_FAIL;
}
__attribute__((visibility("default"))) HRESULT GetModuleProp(PROPID id, void* value) {
    auto fn = real<HRESULT (*)(PROPID, void*)>("GetModuleProp");
    return fn ? fn(id, value) : E_FAIL;
}
__attribute__((visibility("default"))) void* SysAllocString(const wchar_t* text) {
    auto fn = real<void* (*)(const wchar_t*)>("SysAllocString");
    return fn ? fn(text) : nullptr;
}
__attribute__((visibility("default"))) void SysFreeString(void* text) {
    if (auto fn = real<void (*)(void*)>("SysFreeString")) fn(text);
}
__attribute__((visibility("default"))) uint32_t SysStringByteLen(void* text) {
    auto fn = real<uint32_t (*)(void*)>("SysStringByteLen");
    return fn ? fn(text) : 0;
}
__attribute__((visibility("default"))) HRESULT VariantClear(void* value) {
    auto fn = real<HRESULT (*)(void*)>("VariantClear");
    return fn ? fn(value) : E_FAIL;
}

} // extern "C"
