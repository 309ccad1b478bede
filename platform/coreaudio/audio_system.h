// The Core Audio interfaces as COM objects over one model of devices and sessions (model.h): enumerator,
// collections, devices, property stores, topology, session managers and enumerators, session controls with
// their volume interfaces. They are the Linux program's Core Audio, over a source that keeps the model a
// mirror of the audio server (source.h; the libpulse backend is one), and the tests' Core Audio over the
// in-memory audio system of platform/fake, on Windows through the real COM run time. On either model any
// COM method can be scripted to fail or to answer a given value, every call is counted, every object and
// CoTaskMem block handed out is tracked, so a test can tell what was not released, and what a client did
// that the platform forbids is noted.
//
// Threads: every member may be called from any thread; the model is guarded by one mutex that is never
// held while a client's sink runs. Session and endpoint notifications are delivered in order on one thread
// of the audio system's own.
#pragma once

#include "platform/audio.h"
#include "platform/coreaudio/handles.h"
#include "platform/coreaudio/methods.h"
#include "platform/coreaudio/values.h"
#include "platform/wide.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace coreaudio {

struct Model;
class Source;

namespace detail {
class EnumeratorClass;
} // namespace detail

// Something the audio system handed out that is still held: a COM object with its references, or a
// CoTaskMem block (a text or a property value) that was never given to CoTaskMemFree.
struct Leak
{
    std::string what; // the object's first interface ("IMMDevice"), or "CoTaskMem block"
    std::string
        owner; // "endpoint speakers", "session 1 of speakers (process 100)", "IMMDevice::GetId text of ..."
    ULONG references; // 0 for a block
};

// Successful CoInitializeEx calls of all threads that no CoUninitialize has matched yet: a test that
// counts the same before and after has left every apartment it entered. Empty on Windows, whose run time
// does not count them.
std::optional<long> OpenApartmentEntries();

// The COM objects over one model. While it exists, CoCreateInstance(CLSID_MMDeviceEnumerator) creates its
// enumerator (on Windows its class object is registered with the COM run time, in the multithreaded
// apartment, so callers in that apartment reach it); only one may exist at a time. Destruction shuts the
// source down, waits for queued deliveries and releases the sinks still registered; objects still held by
// then keep the model alive but no longer deliver notifications.
class AudioSystem : public FaultTarget
{
public:
    // The source of a model that mirrors an audio system (source.h), made once with the model it keeps up
    // to date, before any object is handed out.
    using SourceFactory = std::function<std::shared_ptr<Source>(Model& model)>;
    explicit AudioSystem(const SourceFactory& makeSource);
    ~AudioSystem();

    // The device of that id the model has now (a mirror's: as of its last sync); null when there is none.
    Device* FindDevice(WStringView id);

    // Returns when every notification queued so far has been delivered. Not from a sink.
    void WaitForDeliveries();
    // Clients currently registered with RegisterEndpointNotificationCallback.
    std::size_t RegisteredEndpointClients() const;
    std::thread::id DeliveryThread() const;

    // Objects still referenced and blocks not freed, in the order they were handed out.
    std::vector<Leak> Leaks() const;
    // The sessions the model keeps: those its endpoints list, and ended ones still held (every in-memory
    // one is, by its handle).
    std::size_t SessionCount() const;
    // How many times a mirror's source has lost the system it mirrors (0 for the in-memory one).
    std::uint64_t SystemLosses() const;
    static std::string Describe(const std::vector<Leak>& leaks);

    // What clients did that the platform forbids, in the order done: a callback that unregistered a
    // session's or a session manager's sink, or released the last reference to a session object (a
    // control, an enumerator, a session manager); a COM object released by a thread that had left its
    // apartment with CoUninitialize (seen on Linux only). The audio system does each as asked all the
    // same. Take also forgets them, for a test that does one on purpose.
    std::vector<std::string> Misuses() const;
    std::vector<std::string> TakeMisuses();

protected:
    // A model whose devices and sessions get handles of the kinds given; without a source (an empty
    // makeSource) the model is the truth.
    AudioSystem(const SourceFactory& makeSource, HandleMakers handles);

private:
    explicit AudioSystem(std::shared_ptr<Model> state);

    std::shared_ptr<Model> shared;
    std::unique_ptr<detail::EnumeratorClass> enumeratorClass;
};

} // namespace coreaudio
