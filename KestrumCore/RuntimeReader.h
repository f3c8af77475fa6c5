#pragma once
// Readers of task types 5 and 6: every runtime of the detector's list, missing or installed, becomes a
// finding of category "VC" that carries the runtime record. The scan always runs to its end.
#include <cstdint>
#include <memory>
#include <string>

#include "IReader.h"
#include "RuntimeDetector.h"

namespace kestrum {

class RuntimeReader : public IReader {
public:
    using IReader::IReader;
    int scan() override;
    virtual std::unique_ptr<RuntimeDetector> makeDetector() = 0;
    virtual std::string displayName(const VCRuntimeInfo& runtime) = 0;

protected:
    int32_t nextId = 0;
};

class VcRuntimeReader : public RuntimeReader {
public:
    using RuntimeReader::RuntimeReader;
    std::unique_ptr<RuntimeDetector> makeDetector() override;
    std::string displayName(const VCRuntimeInfo& runtime) override;
};

class NetRuntimeReader : public RuntimeReader {
public:
    using RuntimeReader::RuntimeReader;
    std::unique_ptr<RuntimeDetector> makeDetector() override;
    std::string displayName(const VCRuntimeInfo& runtime) override;
};

} // namespace kestrum
