#pragma once
// The Visual C++ runtime repair step of the event-log repair list: installs every missing Visual C++
// runtime, oldest first, through the Visual C++ installer.
#include "RepairTaskBase.h"

namespace kestrum {

class VcrtRepairTask : public RepairTaskBase {
public:
    ~VcrtRepairTask() override;
    void run() override;
    // The installation loop; true when every runtime it tried is installed afterwards.
    bool repairRuntimes();
};

} // namespace kestrum
