// initManagers: creates the process-wide managers in their fixed order and enters their
// lifecycle parts in the lifecycle manager.
//
// The order is also the order in which the managers are configured (each registers as a
// configuration listener when created) and later initialised and started. A program calls
// initManagers once, early and before it loads its configuration.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class VlLifecycleListener;
class VlLifecycleManager;

// One step of the start-up order.
struct VlManagerStep {
    const char16_t* name;  // the manager's class name
    bool addToLifecycle;   // false: only created
    bool traced;           // creation traced by a function tracer named "instance"
};

// Every manager of the start-up order, in order.
const std::vector<VlManagerStep>& managerStartupOrder();

// Gets (creating on first use) one manager; returns its lifecycle part, or nullptr for a
// manager that is only created.
using VlManagerCreator = std::function<VlLifecycleListener*()>;

// Creators by manager name. Libraries above the framework provide the creators of their own
// managers (before initManagers runs), so the framework names them without linking them.
class VlManagerCreators {
  public:
    // A later creator for the same name replaces the earlier one.
    void provide(std::u16string name, VlManagerCreator creator);
    // nullptr when none was provided.
    const VlManagerCreator* find(std::u16string_view name) const;

    // The process's creators, the framework's own already provided. Not thread-safe: fill it
    // during start-up, on one thread.
    static VlManagerCreators& process();

  private:
    std::map<std::u16string, VlManagerCreator, std::less<>> m_creators;
};

// Initialises ACE, then walks managerStartupOrder: creates each manager that has a creator
// and adds its lifecycle part when the step says so. A step without a creator (a manager of a
// library this program does not link) is skipped and logged at level 8 on "framework.app".
void initManagers(VlLifecycleManager& lifecycle, const VlManagerCreators& creators);
// The same with the process-wide lifecycle manager and creators.
void initManagers();
