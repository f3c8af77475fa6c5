/*
 * Loads the 7-Zip shared library with dlopen and checks that it exports the needed functions, uses
 * the interface layout declared here and offers a 7z handler. It then opens an archive that sits
 * at an offset inside a larger file, and extracts its entries. SevenZipModule::load must succeed
 * first. SevenZipArchive::open takes the module, reads the archive through WindowInStream and
 * lists every entry's properties once. extract then drives the library with ExtractCallback, which
 * passes each entry's bytes through SinkOutStream to a sink from the ExtractTarget and reports
 * each entry's result back to it. Objects given to the library are reference counted and deleted
 * on their last Release.
 */
#include "SevenZip.h"

#include "text/CodePage.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace unzip {

// ---- The library's binary interface, declared from its documented layout --------------------------------
// On Linux the library is built with 4-byte wchar_t strings, its own BSTR allocation (a length prefix in
// front of the characters), the Windows PROPVARIANT layout and interfaces whose vtables start with
// QueryInterface, AddRef, Release (no virtual destructor in this build; checked at load).
namespace com {

using HRESULT = int32_t;
using PROPID = uint32_t;
using VARTYPE = uint16_t;
using BSTR = wchar_t*;

// S_FALSE from Open is what open() reads as "no 7z archive found"; the E_ values are those
// hresultText names or that the stream and callbacks return.
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_NEGATIVE_SEEK = static_cast<HRESULT>(0x80070083u);

// Fields of 4, 2, 2 and 8 bytes leave no padding, so the bytewise compare in operator== sees only
// the id.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// Interface ids of the library: {23170F69-40C1-278A-0000-000gg0nn0000}, gg the group, nn the number.
constexpr GUID libraryIid(uint8_t group, uint8_t number) {
    // Example: libraryIid(0x06, 0x60) sets Data4 to {0, 0, 0, 0x06, 0, 0x60, 0, 0}, the id used
    // for IInArchive.
    return GUID{0x23170F69, 0x40C1, 0x278A, {0, 0, 0, group, 0, number, 0, 0}};
}
constexpr GUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID IID_IProgress = libraryIid(0x00, 0x05);
constexpr GUID IID_ISequentialInStream = libraryIid(0x03, 0x01);
constexpr GUID IID_ISequentialOutStream = libraryIid(0x03, 0x02);
constexpr GUID IID_IInStream = libraryIid(0x03, 0x03);
constexpr GUID IID_ICryptoGetTextPassword = libraryIid(0x05, 0x10);
constexpr GUID IID_IArchiveOpenCallback = libraryIid(0x06, 0x10);
constexpr GUID IID_IArchiveExtractCallback = libraryIid(0x06, 0x20);
constexpr GUID IID_IInArchive = libraryIid(0x06, 0x60);
// The 7z format handler.
constexpr GUID CLSID_Format7z{0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00}};

// Only these variant types are read; a property of any other type is ignored and the entry keeps
// its default.
enum : VARTYPE { VT_EMPTY = 0, VT_BSTR = 8, VT_BOOL = 11, VT_UI4 = 19, VT_UI8 = 21, VT_FILETIME = 64 };

struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};

// An 8-byte header holding the type and three reserved words, then an 8-byte union whose active
// member is chosen by vt.
struct PROPVARIANT {
    VARTYPE vt;
    uint16_t wReserved1;
    uint16_t wReserved2;
    uint16_t wReserved3;
    union {
        int16_t boolVal;   // VARIANT_BOOL: -1 true
        uint32_t ulVal;
        uint64_t uhVal;
        FILETIME filetime;
        BSTR bstrVal;
    };
};
static_assert(sizeof(PROPVARIANT) == 16, "PROPVARIANT is 16 bytes on 64-bit Linux");

// Item properties (kpid*) and handler properties used here.
enum : PROPID { kpidPath = 3, kpidIsDir = 6, kpidSize = 7, kpidAttrib = 9, kpidMTime = 12, kpidEncrypted = 15 };
enum : PROPID { kHandlerName = 0, kHandlerClassId = 1 };
enum : PROPID { kModuleInterfaceType = 0, kModuleVersion = 1 };
// load refuses a library whose kModuleInterfaceType property is anything but this value, because
// the interface structs below have no virtual destructor slot.
constexpr uint32_t kInterfaceWithoutVirtualDestructor = 0;

// GetStream opens an output only for kAskExtract; test and skip requests are answered with no
// stream.
enum : int32_t { kAskExtract = 0, kAskTest = 1, kAskSkip = 2 };

// The protected non-virtual destructor keeps the vtable to the three methods the library expects
// and forbids deleting through an interface pointer; objects are freed by RefCounted with their
// concrete type.
struct IUnknown {
    virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

struct ISequentialInStream : IUnknown {
    virtual HRESULT Read(void* data, uint32_t size, uint32_t* processed) = 0;

protected:
    ~ISequentialInStream() = default;
};

struct IInStream : ISequentialInStream {
    virtual HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) = 0;

protected:
    ~IInStream() = default;
};

struct ISequentialOutStream : IUnknown {
    virtual HRESULT Write(const void* data, uint32_t size, uint32_t* processed) = 0;

protected:
    ~ISequentialOutStream() = default;
};

struct ICryptoGetTextPassword : IUnknown {
    virtual HRESULT CryptoGetTextPassword(BSTR* password) = 0;

protected:
    ~ICryptoGetTextPassword() = default;
};

struct IArchiveOpenCallback : IUnknown {
    virtual HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) = 0;
    virtual HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) = 0;

protected:
    ~IArchiveOpenCallback() = default;
};

struct IProgress : IUnknown {
    virtual HRESULT SetTotal(uint64_t total) = 0;
    virtual HRESULT SetCompleted(const uint64_t* completed) = 0;

protected:
    ~IProgress() = default;
};

struct IArchiveExtractCallback : IProgress {
    virtual HRESULT GetStream(uint32_t index, ISequentialOutStream** outStream, int32_t askExtractMode) = 0;
    virtual HRESULT PrepareOperation(int32_t askExtractMode) = 0;
    virtual HRESULT SetOperationResult(int32_t opResult) = 0;

protected:
    ~IArchiveExtractCallback() = default;
};

// Calls go by vtable slot, so these declarations must keep the library's order, even for methods
// this file never calls.
struct IInArchive : IUnknown {
    virtual HRESULT Open(IInStream* stream, const uint64_t* maxCheckStartPosition, IArchiveOpenCallback* callback) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT GetNumberOfItems(uint32_t* numItems) = 0;
    virtual HRESULT GetProperty(uint32_t index, PROPID propID, PROPVARIANT* value) = 0;
    virtual HRESULT Extract(const uint32_t* indices, uint32_t numItems, int32_t testMode,
                            IArchiveExtractCallback* callback) = 0;
    virtual HRESULT GetArchiveProperty(PROPID propID, PROPVARIANT* value) = 0;
    virtual HRESULT GetNumberOfProperties(uint32_t* numProps) = 0;
    virtual HRESULT GetPropertyInfo(uint32_t index, BSTR* name, PROPID* propID, VARTYPE* varType) = 0;
    virtual HRESULT GetNumberOfArchiveProperties(uint32_t* numProps) = 0;
    virtual HRESULT GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* propID, VARTYPE* varType) = 0;

protected:
    ~IInArchive() = default;
};

using CreateObjectFn = HRESULT (*)(const GUID* clsid, const GUID* iid, void** out);
using GetNumberOfFormatsFn = HRESULT (*)(uint32_t* count);
using GetHandlerProperty2Fn = HRESULT (*)(uint32_t format, PROPID propID, PROPVARIANT* value);
using GetModulePropFn = HRESULT (*)(PROPID propID, PROPVARIANT* value);
using SysAllocStringFn = BSTR (*)(const wchar_t* text);
using SysFreeStringFn = void (*)(BSTR text);
using SysStringByteLenFn = uint32_t (*)(BSTR text);
using VariantClearFn = HRESULT (*)(PROPVARIANT* value);

// Reference counting shared by the objects handed to the library; they are created with one reference
// owned by the creator and deleted when the last one goes.
template <class Derived>
class RefCounted {
public:
    uint32_t addRef() { return ++m_refs; }
    // Deleting through Derived runs the concrete class's private destructor, which each class
    // opens to RefCounted with a friend declaration.
    uint32_t release() {
        uint32_t left = --m_refs;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

private:
    // Starts at one for the creator, so a new object goes straight into a ComPtr without AddRef.
    std::atomic<uint32_t> m_refs{1};
};

// Holds one reference to a library object.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    // Takes over the reference the pointer already carries; it does not call AddRef.
    explicit ComPtr(T* adopted) : m_p(adopted) {}
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    ~ComPtr() { reset(); }
    void reset() {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    // Releases any held object first, so a library call that writes a new pointer through this
    // slot never leaks the old one.
    T** out() {
        reset();
        return &m_p;
    }

private:
    T* m_p = nullptr;
};

} // namespace com

// Filled once by load from dlsym; the pointers stay valid only while the module's library handle
// is open, which is why Impl keeps a shared_ptr to the module.
struct SevenZipModule::Exports {
    com::CreateObjectFn createObject = nullptr;
    com::GetNumberOfFormatsFn getNumberOfFormats = nullptr;
    com::GetHandlerProperty2Fn getHandlerProperty2 = nullptr;
    com::GetModulePropFn getModuleProp = nullptr;
    com::SysAllocStringFn sysAllocString = nullptr;
    com::SysFreeStringFn sysFreeString = nullptr;
    com::SysStringByteLenFn sysStringByteLen = nullptr;
    com::VariantClearFn variantClear = nullptr;
};

namespace {

using namespace com;

// Example: 0x80004004 gives "0x80004004 (aborted)"; 0x80070002 gives its hex form plus
// strerror(2); any other unlisted code gives the hex form alone.
std::string hresultText(HRESULT hr) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    switch (hr) {
    case E_ABORT: return std::string(buf) + " (aborted)";
    case E_OUTOFMEMORY: return std::string(buf) + " (out of memory)";
    case E_NOTIMPL: return std::string(buf) + " (not implemented)";
    case E_INVALIDARG: return std::string(buf) + " (invalid argument)";
    case E_FAIL: return std::string(buf) + " (failure)";
    default: break;
    }
    // Errors the library took from the system carry its errno in the low word (HRESULT_FROM_WIN32).
    if ((static_cast<uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u)
        return std::string(buf) + " (" + std::strerror(static_cast<int>(hr & 0xFFFF)) + ")";
    return buf;
}

// The library's wide strings are wchar_t, which is UTF-32 on Linux.
std::string wideToUtf8(const wchar_t* text, size_t length) {
    // wchar_t must be 4 bytes so that the reinterpret cast to char32_t keeps each character;
    // length counts characters, not bytes.
    static_assert(sizeof(wchar_t) == sizeof(char32_t));
    return platform::utf32ToUtf8(std::u32string_view(reinterpret_cast<const char32_t*>(text), length));
}

// A PROPVARIANT that the library filled; cleared through the library's own VariantClear.
class Variant {
public:
    // Zeroing makes vt VT_EMPTY, so the destructor's VariantClear has nothing to free when the
    // library left the value unfilled.
    explicit Variant(const SevenZipModule::Exports& x) : m_x(x) { std::memset(&v, 0, sizeof v); }
    ~Variant() { m_x.variantClear(&v); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    PROPVARIANT v;

private:
    // The exports are borrowed by reference, so a Variant must not outlive the module.
    const SevenZipModule::Exports& m_x;
};

// The archive as a window [offset, end of file) of a file that carries other bytes in front of it.
class WindowInStream final : public IInStream, public RefCounted<WindowInStream> {
public:
    // The descriptor is borrowed; Impl closes it after the handler is released.
    WindowInStream(int fd, uint64_t offset, uint64_t length) : m_fd(fd), m_offset(offset), m_length(length) {}

    // All three ids return the same IInStream pointer, with one reference added for the caller.
    HRESULT QueryInterface(const GUID& iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_ISequentialInStream || iid == IID_IInStream) {
            *out = static_cast<IInStream*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return addRef(); }
    uint32_t Release() override { return release(); }

    HRESULT Read(void* data, uint32_t size, uint32_t* processed) override {
        if (processed) *processed = 0;
        // At or past the window's end, or for a zero size, the read succeeds with 0 bytes
        // processed.
        if (m_pos >= m_length || size == 0) return S_OK;
        // Example: offset 1000, length 500, position 490, size 64: want is 10, and pread reads
        // file bytes 1490 to 1499.
        size_t want = static_cast<size_t>(std::min<uint64_t>(size, m_length - m_pos));
        ssize_t got;
        do {
            // pread leaves the descriptor's own file offset untouched; interrupted calls are
            // retried, and a short read is returned with its count.
            got = ::pread(m_fd, data, want, static_cast<off_t>(m_offset + m_pos));
        } while (got < 0 && errno == EINTR);
        // The errno goes into the low word under 0x80070000, the form that hresultText turns back
        // into a system message.
        if (got < 0) return static_cast<HRESULT>(0x80070000u | static_cast<uint32_t>(errno & 0xFFFF));
        m_pos += static_cast<uint64_t>(got);
        if (processed) *processed = static_cast<uint32_t>(got);
        return S_OK;
    }

    // Origins 0, 1 and 2 are the window's start, the current position and the window's end;
    // seeking past the end is allowed, and later reads then give 0 bytes.
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) override {
        int64_t base = 0;
        switch (origin) {
        case 0: base = 0; break;
        case 1: base = static_cast<int64_t>(m_pos); break;
        case 2: base = static_cast<int64_t>(m_length); break;
        default: return E_INVALIDARG;
        }
        int64_t target = base + offset;
        if (target < 0) return E_NEGATIVE_SEEK;
        m_pos = static_cast<uint64_t>(target);
        if (newPosition) *newPosition = m_pos;
        return S_OK;
    }

private:
    friend class RefCounted<WindowInStream>;
    ~WindowInStream() = default;
    int m_fd;
    uint64_t m_offset;
    uint64_t m_length;
    uint64_t m_pos = 0;
};

// Returns null when allocation fails; both callers turn that into E_OUTOFMEMORY.
BSTR allocPassword(const SevenZipModule::Exports& x, const std::wstring& password) {
    return x.sysAllocString(password.c_str());
}

// Lets open() tell a cancellation and a password request apart from other failures, through the
// flags it records while the library opens the archive.
class OpenCallback final : public IArchiveOpenCallback, public ICryptoGetTextPassword, public RefCounted<OpenCallback> {
public:
    OpenCallback(const SevenZipModule::Exports& x, std::wstring password, std::function<bool()> cancelled)
        : m_x(x), m_password(std::move(password)), m_cancelled(std::move(cancelled)) {}

    HRESULT QueryInterface(const GUID& iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IArchiveOpenCallback) {
            *out = static_cast<IArchiveOpenCallback*>(this);
        } else if (iid == IID_ICryptoGetTextPassword) {
            *out = static_cast<ICryptoGetTextPassword*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // Both interfaces share one counter, so a reference taken through either pointer is
        // dropped by either Release.
        addRef();
        return S_OK;
    }
    uint32_t AddRef() override { return addRef(); }
    uint32_t Release() override { return release(); }

    HRESULT SetTotal(const uint64_t*, const uint64_t*) override { return check(); }
    HRESULT SetCompleted(const uint64_t*, const uint64_t*) override { return check(); }

    HRESULT CryptoGetTextPassword(BSTR* password) override {
        // Set before allocating, so any request counts; open() reads it as a wrong password when
        // opening fails.
        m_passwordAsked = true;
        *password = allocPassword(m_x, m_password);
        return *password ? S_OK : E_OUTOFMEMORY;
    }

    bool passwordAsked() const { return m_passwordAsked; }
    bool wasCancelled() const { return m_wasCancelled; }

private:
    friend class RefCounted<OpenCallback>;
    ~OpenCallback() = default;
    // Without a cancel function nothing is cancelled; once it returns true, E_ABORT goes back to
    // the library and the flag records it.
    HRESULT check() {
        if (m_cancelled && m_cancelled()) {
            m_wasCancelled = true;
            return E_ABORT;
        }
        return S_OK;
    }
    const SevenZipModule::Exports& m_x;
    std::wstring m_password;
    std::function<bool()> m_cancelled;
    bool m_passwordAsked = false;
    bool m_wasCancelled = false;
};

// One entry's output. The sink is owned by the extract callback; the stream only borrows it and is cut
// off when the entry ends, so a late write by the library fails instead of touching a freed sink.
class SinkOutStream final : public ISequentialOutStream, public RefCounted<SinkOutStream> {
public:
    explicit SinkOutStream(EntrySink* sink) : m_sink(sink) {}

    HRESULT QueryInterface(const GUID& iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_ISequentialOutStream) {
            *out = static_cast<ISequentialOutStream*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return addRef(); }
    uint32_t Release() override { return release(); }

    // A write is all or nothing: either the sink takes every byte and processed is size, or the
    // call returns E_FAIL with 0 processed, which is also the case after detach.
    HRESULT Write(const void* data, uint32_t size, uint32_t* processed) override {
        if (processed) *processed = 0;
        if (!m_sink || !m_sink->write(data, size)) return E_FAIL;
        if (processed) *processed = size;
        return S_OK;
    }

    void detach() { m_sink = nullptr; }

private:
    friend class RefCounted<SinkOutStream>;
    ~SinkOutStream() = default;
    EntrySink* m_sink;
};

// Between GetStream and SetOperationResult, m_haveEntry is true and m_index, m_sink and m_stream
// belong to that entry. Every path that ends an entry cuts the stream, keeps any sink failure and
// hands the sink to the target's finishEntry.
class ExtractCallback final : public IArchiveExtractCallback,
                              public ICryptoGetTextPassword,
                              public RefCounted<ExtractCallback> {
public:
    ExtractCallback(const SevenZipModule::Exports& x, ExtractTarget& target, std::wstring password)
        : m_x(x), m_target(target), m_password(std::move(password)) {}

    HRESULT QueryInterface(const GUID& iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IProgress || iid == IID_IArchiveExtractCallback) {
            *out = static_cast<IArchiveExtractCallback*>(this);
        } else if (iid == IID_ICryptoGetTextPassword) {
            *out = static_cast<ICryptoGetTextPassword*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        addRef();
        return S_OK;
    }
    uint32_t AddRef() override { return addRef(); }
    uint32_t Release() override { return release(); }

    // The target returns false to stop; progress turns that into E_ABORT and records it as an
    // abort rather than an error. A null completed count is ignored.
    HRESULT SetTotal(uint64_t total) override { return progress(m_target.setTotal(total)); }
    HRESULT SetCompleted(const uint64_t* completed) override {
        return completed ? progress(m_target.setCompleted(*completed)) : S_OK;
    }

    HRESULT GetStream(uint32_t index, ISequentialOutStream** outStream, int32_t askExtractMode) override {
        *outStream = nullptr;
        // An entry left open by an earlier GetStream with no result is closed first, as an
        // unexpected end.
        endCurrent();
        m_index = index;
        m_haveEntry = true;
        // Test and skip requests only mark the entry; no sink is asked for.
        if (askExtractMode != kAskExtract) return S_OK;
        auto sink = m_target.openEntry(index);
        // A failed openEntry records its message and returns E_FAIL to the library.
        if (!sink) return fail(sink.error());
        m_sink = std::move(*sink);
        // A null sink means the target wants no output for this entry, and the library gets no
        // stream.
        if (!m_sink) return S_OK;
        m_stream = new SinkOutStream(m_sink.get());
        // Two references: one returned to the library through outStream, one kept in m_stream
        // until cutStream releases it.
        m_stream->AddRef();
        *outStream = m_stream;
        return S_OK;
    }

    HRESULT PrepareOperation(int32_t) override { return S_OK; }

    HRESULT SetOperationResult(int32_t opResult) override {
        // A verdict on an entry the library never named: nothing to hand it to, but a failure stays one.
        if (!m_haveEntry) {
            if (opResult == static_cast<int32_t>(EntryResult::Ok)) return S_OK;
            return fail("the 7-Zip library reported a failed entry without naming it: " +
                        describeEntryResult(static_cast<EntryResult>(opResult)));
        }
        m_haveEntry = false;
        // The stream is cut before the sink moves to the target, so a later write fails instead of
        // reaching a sink this object no longer holds; the sink's failure is read before the move
        // for the same reason.
        cutStream();
        keepSinkFailure();
        // The library's result code is cast straight to EntryResult; a value outside the enum is
        // described by describeEntryResult as "error" and its number.
        auto status = m_target.finishEntry(m_index, std::move(m_sink), static_cast<EntryResult>(opResult));
        m_sink.reset();
        // A failed finishEntry records its message and returns E_FAIL to the library.
        if (!status) return fail(status.error());
        return S_OK;
    }

    HRESULT CryptoGetTextPassword(BSTR* password) override {
        *password = allocPassword(m_x, m_password);
        return *password ? S_OK : E_OUTOFMEMORY;
    }

    bool aborted() const { return m_aborted; }
    const std::string& error() const { return m_error; }

    // An entry the library opened but never reported on (the extraction stopped inside it): the target
    // still learns of it, so its partial output is discarded.
    void endCurrent() {
        if (!m_haveEntry) return;
        m_haveEntry = false;
        cutStream();
        keepSinkFailure();
        (void)m_target.finishEntry(m_index, std::move(m_sink), EntryResult::UnexpectedEnd);
        m_sink.reset();
    }

private:
    friend class RefCounted<ExtractCallback>;
    // Destroying the callback still reports an open entry to the target.
    ~ExtractCallback() { endCurrent(); }

    void cutStream() {
        if (m_stream) {
            m_stream->detach();
            m_stream->Release();
            m_stream = nullptr;
        }
    }
    HRESULT progress(bool goOn) {
        if (goOn) return S_OK;
        m_aborted = true;
        return E_ABORT;
    }
    void keepSinkFailure() {
        if (m_sink && !m_sink->failure().empty()) fail(m_sink->failure());
    }
    // Only the first message is kept, so a later failure does not hide the first cause.
    HRESULT fail(const std::string& message) {
        if (m_error.empty()) m_error = message;
        return E_FAIL;
    }

    const SevenZipModule::Exports& m_x;
    ExtractTarget& m_target;
    std::wstring m_password;
    uint32_t m_index = 0;
    bool m_haveEntry = false;
    std::unique_ptr<EntrySink> m_sink;
    SinkOutStream* m_stream = nullptr;
    bool m_aborted = false;
    std::string m_error;
};

} // namespace

// ---- SevenZipModule ---------------------------------------------------------------------------------------

SevenZipModule::~SevenZipModule() {
    // Only a loaded handle is closed; a failed dlopen leaves it null.
    if (m_handle) dlclose(m_handle);
}

std::string SevenZipModule::versionText() const {
    char buf[32];
    // Major in the high word, minor in the low word, minor padded to two digits: 0x00020005 gives
    // "2.05".
    std::snprintf(buf, sizeof buf, "%u.%02u", m_version >> 16, m_version & 0xFFFF);
    return buf;
}

platform::Result<std::shared_ptr<SevenZipModule>> SevenZipModule::load(const std::filesystem::path& library) {
    std::shared_ptr<SevenZipModule> module(new SevenZipModule());
    // RTLD_NOW resolves every symbol at once, so a library with unresolved dependencies fails
    // here; RTLD_LOCAL keeps its symbols out of lookups by libraries loaded later.
    module->m_handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->m_handle) {
        const char* why = dlerror();
        return platform::makeError("cannot load the 7-Zip library " + library.string() + ": " + (why ? why : "unknown error"));
    }
    auto x = std::make_unique<Exports>();
    // Each export is looked up by name and cast to the type of the field it fills; a null result
    // marks it as missing.
    auto need = [&](const char* name, auto& fn) -> bool {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(module->m_handle, name));
        return fn != nullptr;
    };
    const char* missing = nullptr;
    // The chain stops at the first missing name, which is the only one reported.
    if (!need("CreateObject", x->createObject)) missing = "CreateObject";
    else if (!need("GetNumberOfFormats", x->getNumberOfFormats)) missing = "GetNumberOfFormats";
    else if (!need("GetHandlerProperty2", x->getHandlerProperty2)) missing = "GetHandlerProperty2";
    else if (!need("GetModuleProp", x->getModuleProp)) missing = "GetModuleProp";
    else if (!need("SysAllocString", x->sysAllocString)) missing = "SysAllocString";
    else if (!need("SysFreeString", x->sysFreeString)) missing = "SysFreeString";
    else if (!need("SysStringByteLen", x->sysStringByteLen)) missing = "SysStringByteLen";
    else if (!need("VariantClear", x->variantClear)) missing = "VariantClear";
    if (missing)
        return platform::makeError(library.string() + " is not a 7-Zip plug-in library of a supported build (no " +
                                   missing + ")");
    // The exports must be in place before any Variant is made, since each Variant clears through
    // them.
    module->m_exports = std::move(x);
    const Exports& ex = *module->m_exports;

    {
        Variant type(ex);
        // The interface type property must be present, a 4-byte unsigned value and equal to
        // kInterfaceWithoutVirtualDestructor, or the library is refused.
        if (ex.getModuleProp(kModuleInterfaceType, &type.v) != S_OK || type.v.vt != VT_UI4 ||
            type.v.ulVal != kInterfaceWithoutVirtualDestructor)
            return platform::makeError(library.string() +
                                       " uses an object layout this program does not support (interfaces with a virtual destructor)");
        Variant version(ex);
        // The version is optional; without it m_version keeps its initial value.
        if (ex.getModuleProp(kModuleVersion, &version.v) == S_OK && version.v.vt == VT_UI4)
            module->m_version = version.v.ulVal;
    }

    uint32_t formats = 0;
    if (ex.getNumberOfFormats(&formats) != S_OK)
        return platform::makeError(library.string() + ": the library lists no archive formats");
    // Handlers without a readable name are skipped; the first one named "7z" decides the outcome.
    for (uint32_t i = 0; i < formats; ++i) {
        Variant name(ex);
        if (ex.getHandlerProperty2(i, kHandlerName, &name.v) != S_OK || name.v.vt != VT_BSTR || !name.v.bstrVal)
            continue;
        if (std::wcscmp(name.v.bstrVal, L"7z") != 0) continue;
        Variant clsid(ex);
        if (ex.getHandlerProperty2(i, kHandlerClassId, &clsid.v) == S_OK && clsid.v.vt == VT_BSTR &&
            clsid.v.bstrVal && ex.sysStringByteLen(clsid.v.bstrVal) == sizeof(GUID)) {
            GUID got;
            std::memcpy(&got, clsid.v.bstrVal, sizeof got);
            if (got == CLSID_Format7z) return module;
        }
        return platform::makeError(library.string() + ": its 7z handler has an unexpected class id");
    }
    return platform::makeError(library.string() + ": the library has no 7z format handler");
}

// ---- SevenZipArchive --------------------------------------------------------------------------------------

struct SevenZipArchive::Impl {
    std::shared_ptr<SevenZipModule> module;
    int fd = -1;
    ComPtr<IInArchive> archive;
    std::wstring password;
    // The handler is closed and released before the descriptor is closed, since its input stream
    // reads from that descriptor.
    ~Impl() {
        if (archive.get()) archive->Close();
        archive.reset();
        if (fd >= 0) ::close(fd);
    }
};

SevenZipArchive::SevenZipArchive(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
SevenZipArchive::~SevenZipArchive() = default;

// Example: attributes 0xA1FF8000 have the Unix-extension bit, so mode is 0xA1FF, and 0xA1FF &
// S_IFMT is S_IFLNK, which makes the entry a link.
bool ArchiveEntry::isLink() const {
    constexpr uint32_t kReparsePoint = 0x400;
    constexpr uint32_t kUnixExtension = 0x8000;
    if (attributes & kReparsePoint) return true;
    if (attributes & kUnixExtension) {
        uint32_t mode = attributes >> 16;
        return (mode & S_IFMT) == S_IFLNK;
    }
    return false;
}

std::string describeEntryResult(EntryResult result) {
    switch (result) {
    case EntryResult::Ok: return "OK";
    case EntryResult::UnsupportedMethod: return "unsupported compression method";
    case EntryResult::DataError: return "data error";
    case EntryResult::CrcError: return "CRC error";
    case EntryResult::Unavailable: return "data unavailable";
    case EntryResult::UnexpectedEnd: return "unexpected end of data";
    case EntryResult::DataAfterEnd: return "data after the end of the payload";
    case EntryResult::IsNotArc: return "not an archive";
    case EntryResult::HeadersError: return "headers error";
    case EntryResult::WrongPassword: return "wrong password";
    }
    // Codes outside the enum end here, for example "error 12".
    return "error " + std::to_string(static_cast<int32_t>(result));
}

SevenZipArchive::OpenResult SevenZipArchive::open(std::shared_ptr<SevenZipModule> module,
                                                  const std::filesystem::path& file, uint64_t offset,
                                                  uint64_t maxCheckStart, std::wstring password,
                                                  std::function<bool()> cancelled) {
    OpenResult result;
    // Each failure leaves result.archive empty and sets the failure kind and message; impl is
    // destroyed on return, which closes the handler and the descriptor.
    auto fail = [&](OpenFailure why, std::string message) {
        result.failure = why;
        result.message = std::move(message);
        return std::move(result);
    };
    const SevenZipModule::Exports& x = module->exports();
    auto impl = std::make_unique<Impl>();
    impl->module = module;
    // The password is kept for extract's callbacks as well as being given to the open callback.
    impl->password = password;
    impl->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (impl->fd < 0) return fail(OpenFailure::Library, "cannot open " + file.string() + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(impl->fd, &st) != 0) return fail(OpenFailure::Library, "cannot read " + file.string() + ": " + std::strerror(errno));
    uint64_t size = static_cast<uint64_t>(st.st_size);
    // Example: an offset of 4096 on a 4096-byte file fails here; on a 5000-byte file the window is
    // the last 904 bytes.
    if (size <= offset) return fail(OpenFailure::NoArchive, file.string() + " carries no archive after its first " + std::to_string(offset) + " bytes");

    // out() gives the empty slot that CreateObject fills with one reference, which the ComPtr then
    // owns.
    HRESULT hr = x.createObject(&CLSID_Format7z, &IID_IInArchive, reinterpret_cast<void**>(impl->archive.out()));
    if (hr != S_OK || !impl->archive.get())
        return fail(OpenFailure::Library, "the 7-Zip library cannot create its 7z handler: " + hresultText(hr));

    // These local ComPtrs drop the creator's references when open returns.
    ComPtr<WindowInStream> stream(new WindowInStream(impl->fd, offset, size - offset));
    ComPtr<OpenCallback> callback(new OpenCallback(x, password, std::move(cancelled)));
    // Open takes a pointer, so the limit is passed through a local copy.
    uint64_t maxStart = maxCheckStart;
    hr = impl->archive->Open(stream.get(), &maxStart, callback.get());
    if (hr != S_OK) {
        impl->archive->Close();
        // Cancellation is checked first, then a password request, so a failed open that asked for
        // a password counts as a wrong password rather than a library error.
        if (callback->wasCancelled() || hr == E_ABORT) return fail(OpenFailure::Cancelled, "cancelled");
        // An archive whose headers are encrypted opens only with the right password.
        if (callback->passwordAsked()) return fail(OpenFailure::WrongPassword, "wrong password");
        if (hr == S_FALSE) return fail(OpenFailure::NoArchive, "no 7z archive found in " + file.string());
        return fail(OpenFailure::Library, "the 7-Zip library cannot open the archive: " + hresultText(hr));
    }

    uint32_t count = 0;
    hr = impl->archive->GetNumberOfItems(&count);
    if (hr != S_OK) return fail(OpenFailure::Library, "the 7-Zip library cannot count the entries: " + hresultText(hr));
    std::vector<ArchiveEntry> entries;
    entries.reserve(count);
    // Each property is read into its own scoped Variant, which is cleared before the next read; a
    // property that is missing or of another type leaves the entry's default.
    for (uint32_t i = 0; i < count; ++i) {
        ArchiveEntry e;
        {
            Variant v(x);
            if (impl->archive->GetProperty(i, kpidPath, &v.v) == S_OK && v.v.vt == VT_BSTR && v.v.bstrVal)
                e.path = wideToUtf8(v.v.bstrVal, std::wcslen(v.v.bstrVal));
        }
        {
            Variant v(x);
            if (impl->archive->GetProperty(i, kpidIsDir, &v.v) == S_OK && v.v.vt == VT_BOOL) e.isDir = v.v.boolVal != 0;
        }
        {
            Variant v(x);
            if (impl->archive->GetProperty(i, kpidEncrypted, &v.v) == S_OK && v.v.vt == VT_BOOL)
                e.encrypted = v.v.boolVal != 0;
        }
        {
            Variant v(x);
            if (impl->archive->GetProperty(i, kpidSize, &v.v) == S_OK) {
                // Both 8-byte and 4-byte unsigned sizes are accepted.
                if (v.v.vt == VT_UI8) e.size = v.v.uhVal;
                else if (v.v.vt == VT_UI4) e.size = v.v.ulVal;
            }
        }
        {
            Variant v(x);
            if (impl->archive->GetProperty(i, kpidAttrib, &v.v) == S_OK && v.v.vt == VT_UI4) e.attributes = v.v.ulVal;
        }
        {
            Variant v(x);
            if (impl->archive->GetProperty(i, kpidMTime, &v.v) == S_OK && v.v.vt == VT_FILETIME) {
                // FILETIME counts 100 ns since 1601-01-01.
                uint64_t ft = (static_cast<uint64_t>(v.v.filetime.dwHighDateTime) << 32) | v.v.filetime.dwLowDateTime;
                // Subtracting the constant and multiplying by 100 gives nanoseconds since the Unix
                // epoch: ft equal to the constant gives 0, and one tick more gives 100.
                e.modifiedUnixNs = (static_cast<int64_t>(ft) - 116444736000000000LL) * 100;
            }
        }
        entries.push_back(std::move(e));
    }
    // The entries are read once here; the archive keeps the same handler and descriptor for
    // extract.
    result.archive.reset(new SevenZipArchive(std::move(impl)));
    result.archive->m_entries = std::move(entries);
    return result;
}

SevenZipArchive::ExtractOutcome SevenZipArchive::extract(const std::vector<uint32_t>& indices, ExtractTarget& target,
                                                         bool test) {
    ExtractOutcome outcome;
    const SevenZipModule::Exports& x = m_impl->module->exports();
    ComPtr<ExtractCallback> callback(new ExtractCallback(x, target, m_impl->password));
    // An empty index list passes a null array and a count of (uint32_t)-1, which the library's
    // Extract takes as every entry.
    const uint32_t* list = indices.empty() ? nullptr : indices.data();
    uint32_t n = indices.empty() ? static_cast<uint32_t>(-1) : static_cast<uint32_t>(indices.size());
    // A nonzero testMode asks the library to test the entries rather than write them out.
    HRESULT hr = m_impl->archive->Extract(list, n, test ? 1 : 0, callback.get());
    // Runs after Extract returns, so an entry stopped partway still reaches finishEntry before the
    // outcome is built.
    callback->endCurrent();
    outcome.aborted = callback->aborted();
    // A recorded callback message wins over the return code; E_ABORT alone is no error when the
    // target's progress asked to stop, and aborted tells the caller so.
    if (!callback->error().empty()) {
        outcome.status = platform::makeError(callback->error());
    } else if (hr != S_OK && !(hr == E_ABORT && outcome.aborted)) {
        outcome.status = platform::makeError("the 7-Zip library failed to extract: " + hresultText(hr));
    }
    return outcome;
}

} // namespace unzip
