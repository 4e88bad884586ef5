/*
 * Loads a VST3 library, takes its plug-in factory and builds a connected component and controller
 * from it. Module holds the library handle and the factory; Instance borrows that factory in its
 * constructor, so a Module has to outlive each Instance made from it. Neither constructor reports
 * failure directly: they return early with null pointers, and the caller checks ok() before using
 * the object.
 */
#include "Vst3Module.h"

#include <cstring>

#if defined(_WIN32)
 #include <windows.h>
#else
 #include <dlfcn.h>
#endif

namespace Steinberg::Vst
{
DEF_CLASS_IID (IEditController)
DEF_CLASS_IID (IComponent)
DEF_CLASS_IID (IConnectionPoint)
}

using namespace Steinberg;

namespace vorlen::vst3host
{
namespace
{
void* openLibrary (const std::string& path)
{
#if defined(_WIN32)
    return (void*) LoadLibraryA (path.c_str());
#else
    // RTLD_NOW resolves the library's functions here, so an unresolved one fails the load and not
    // a later call. RTLD_LOCAL keeps its symbols from libraries loaded afterwards.
    return dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

void* symbol (void* handle, const char* name)
{
#if defined(_WIN32)
    return (void*) GetProcAddress ((HMODULE) handle, name);
#else
    return dlsym (handle, name);
#endif
}
} // namespace

Module::Module (const std::string& path)
{
    handle = openLibrary (path);
    if (handle == nullptr)
    {
        why = "cannot load " + path;
        return;
    }
#if ! defined(_WIN32)
    auto entry = (bool (*) (void*)) symbol (handle, "ModuleEntry");
    if (entry == nullptr || ! entry (handle))
    {
        why = "ModuleEntry failed in " + path;
        return;
    }
#endif
    auto getFactory = (IPluginFactory* (*) ()) symbol (handle, "GetPluginFactory");
    factory = getFactory != nullptr ? getFactory() : nullptr;
    if (factory == nullptr)
        why = "no plug-in factory in " + path;
}

Module::~Module()
{
    // The factory's code lives in the library, so it is released before the library is unloaded.
    if (factory != nullptr)
        factory->release();
    if (handle != nullptr)
    {
#if defined(_WIN32)
        FreeLibrary ((HMODULE) handle);
#else
        if (auto exitFn = (bool (*) ()) symbol (handle, "ModuleExit"))
            exitFn();
        dlclose (handle);
#endif
    }
}

Instance::Instance (Module& module)
{
    auto* factory = module.getFactory();
    if (factory == nullptr)
        return;

    PClassInfo info {};
    if (factory->getClassInfo (0, &info) != kResultOk
        || factory->createInstance (info.cid, Vst::IComponent::iid, (void**) &component) != kResultOk)
    {
        component = nullptr;
        return;
    }
    // The class id is copied now because the next getClassInfo call reuses info for the
    // controller's class.
    std::memcpy (componentClass, info.cid, sizeof (TUID));
    component->initialize (nullptr);

    if (factory->getClassInfo (1, &info) != kResultOk
        || factory->createInstance (info.cid, Vst::IEditController::iid, (void**) &controller) != kResultOk)
    {
        controller = nullptr;
        return;
    }
    controller->initialize (nullptr);

    componentPoint = FUnknownPtr<Vst::IConnectionPoint> (component);
    controllerPoint = FUnknownPtr<Vst::IConnectionPoint> (controller);
    if (componentPoint && controllerPoint)
    {
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
    }

    // Caches the id at each index, so set() and read() can pair array slot i with the controller's
    // parameter i.
    for (int i = 0; i < numParams; ++i)
    {
        Vst::ParameterInfo p {};
        controller->getParameterInfo (i, p);
        ids[(size_t) i] = p.id;
    }
}

Instance::~Instance()
{
    // Teardown runs in reverse: disconnect while both objects are alive, then terminate and
    // release each. The null checks cover a constructor that returned early.
    if (componentPoint && controllerPoint)
    {
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
    }
    if (controller != nullptr)
    {
        controller->terminate();
        controller->release();
    }
    if (component != nullptr)
    {
        component->terminate();
        component->release();
    }
}

void Instance::set (const std::array<double, numParams>& v)
{
    for (size_t i = 0; i < v.size(); ++i)
        controller->setParamNormalized (ids[i], v[i]);
}

std::array<double, numParams> Instance::read() const
{
    std::array<double, numParams> v {};
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = controller->getParamNormalized (ids[i]);
    return v;
}
} // namespace vorlen::vst3host
