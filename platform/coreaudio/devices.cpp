// The MMDevice and Device Topology objects of the Core Audio layer: enumerator, collection, device,
// property store, topology and connector.
#include "platform/coreaudio/model.h"
#include "platform/coreaudio/objects.h"

#include <algorithm>

namespace coreaudio::detail {

namespace {

// Implements the COM objects through which a client walks from the audio system down to one
// device's properties and connector. CreateEnumerator makes the enumerator, whose lookups yield a
// collection or a device object; a device object opens a property store, or activates a session
// manager or a topology, which hands out a connector. The objects refer to DeviceData entries in
// one shared Model rather than copying them, so a change in the model shows through objects
// already handed out. Method bodies are lambdas passed to Run with their Method id, which ties a
// call to the scripts and counts of its target.
bool ValidStorageMode(DWORD mode)
{
    return mode == STGM_READ || mode == STGM_WRITE || mode == STGM_READWRITE;
}

// A view of one device's property list, not a copy: stores opened on the same device see each
// other's writes at once. The open mode limits only SetValue and Commit; GetCount, GetAt and
// GetValue do not look at it.
class PropertyStoreObject final : public ComObject<PropertyStoreObject, IPropertyStore>
{
public:
    static constexpr Method kQueryInterface = Method::IPropertyStore_QueryInterface;

    PropertyStoreObject(std::shared_ptr<Model> state, DeviceData& deviceData, DWORD storeMode)
        : ComObject(std::move(state), deviceData.faults, "IPropertyStore", deviceData.label),
          device(deviceData), mode(storeMode)
    {}

    // Matches only the object's own interface. IID_IUnknown gets null here, which is why
    // CreateEnumerator tests for it before it calls the enumerator's Find.
    void* Find(REFIID riid)
    {
        return IsEqualIID(riid, IID_IPropertyStore) ? static_cast<IPropertyStore*>(this) : nullptr;
    }

    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override
    {
        return Run(Method::IPropertyStore_GetCount, count, [&]() -> HRESULT {
            if (count == nullptr)
                return E_POINTER;
            std::lock_guard lock(model().mutex);
            *count = static_cast<DWORD>(device.properties.size());
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override
    {
        return Run(Method::IPropertyStore_GetAt, key, [&]() -> HRESULT {
            if (key == nullptr)
                return E_POINTER;
            std::lock_guard lock(model().mutex);
            // GetCount and GetAt lock separately, so the list can change between the two calls and
            // the index has to be checked again here. With 3 properties, indexes 0 to 2 pass and 3
            // is refused.
            if (index >= device.properties.size())
                return E_INVALIDARG;
            *key = device.properties[index].first;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override
    {
        return Run(Method::IPropertyStore_GetValue, value, [&]() -> HRESULT {
            if (value == nullptr)
                return E_POINTER;
            // Sets VT_EMPTY before the search, so a key that is not found needs no further write.
            // It overwrites without clearing, so the caller must not pass a value that still owns
            // memory.
            PropVariantInit(value);
            std::lock_guard lock(model().mutex);
            for (const auto& [existing, stored] : device.properties) {
                // The copy is made with the mutex held, because stored refers into the device's
                // list and a SetValue on another thread could replace it or move the list.
                if (existing == key)
                    return model().CopyValue(stored, value, "IPropertyStore::GetValue value of " + Owner());
            }
            return S_OK; // absent: VT_EMPTY
        });
    }

    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override
    {
        return Run(Method::IPropertyStore_SetValue, [&]() -> HRESULT {
            if (mode == STGM_READ)
                return STG_E_ACCESSDENIED;
            // Converted before the mutex is taken, so the lock covers only the search and the move
            // into the list.
            PropertyValue copy = PropertyValue::FromPropVariant(value);
            std::lock_guard lock(model().mutex);
            // Replacing in place keeps keys unique and keeps the index under which GetAt reports
            // an existing key. A new key goes to the end, so the indexes before it stay as they
            // were.
            for (auto& [existing, stored] : device.properties) {
                if (existing == key) {
                    stored = std::move(copy);
                    return S_OK;
                }
            }
            device.properties.emplace_back(key, std::move(copy));
            return S_OK;
        });
    }

    // SetValue has already written to the model, so there is nothing to flush. Only the access
    // check remains, and a writer that skips Commit loses nothing.
    HRESULT STDMETHODCALLTYPE Commit() override
    {
        return Run(Method::IPropertyStore_Commit,
                   [&]() -> HRESULT { return mode == STGM_READ ? STG_E_ACCESSDENIED : S_OK; });
    }

private:
    // A plain reference: it stays valid because the model keeps the devices it has seen, and the
    // object shares ownership of the model.
    DeviceData& device;
    // One of the three values ValidStorageMode accepts, checked by OpenPropertyStore before the
    // store is made.
    const DWORD mode;
};

// The far side of connector 0, read from the model at each call.
class ConnectorObject final : public ComObject<ConnectorObject, IConnector>
{
public:
    static constexpr Method kQueryInterface = Method::IConnector_QueryInterface;

    // Keeps the device rather than a copy of its link. A connector can therefore outlive the link
    // it was made for, and its methods have to cope with a link that has since become None.
    ConnectorObject(std::shared_ptr<Model> state, DeviceData& deviceData)
        : ComObject(std::move(state), deviceData.faults, "IConnector", deviceData.label), device(deviceData)
    {}

    void* Find(REFIID riid)
    {
        return IsEqualIID(riid, IID_IConnector) ? static_cast<IConnector*>(this) : nullptr;
    }

    HRESULT STDMETHODCALLTYPE GetType(ConnectorType* type) override
    {
        return Run(Method::IConnector_GetType, type, [&]() -> HRESULT {
            if (type == nullptr)
                return E_POINTER;
            *type = Software_Fixed;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetDataFlow(DataFlow* flow) override
    {
        return Run(Method::IConnector_GetDataFlow, flow, [&]() -> HRESULT {
            if (flow == nullptr)
                return E_POINTER;
            // Rendered audio comes into the endpoint from the adapter; captured audio leaves it.
            *flow = device.flow == eCapture ? Out : In;
            return S_OK;
        });
    }

    // Links come from the model and cannot be changed through this interface, so this and
    // Disconnect refuse whatever the argument.
    HRESULT STDMETHODCALLTYPE ConnectTo(IConnector*) override
    {
        return Run(Method::IConnector_ConnectTo, [] { return E_NOTIMPL; });
    }

    HRESULT STDMETHODCALLTYPE Disconnect() override
    {
        return Run(Method::IConnector_Disconnect, [] { return E_NOTIMPL; });
    }

    // Only Link::Device counts as connected. A connector whose link has gone answers FALSE with
    // S_OK, not an error.
    HRESULT STDMETHODCALLTYPE IsConnected(BOOL* connected) override
    {
        return Run(Method::IConnector_IsConnected, connected, [&]() -> HRESULT {
            if (connected == nullptr)
                return E_POINTER;
            std::lock_guard lock(model().mutex);
            *connected = device.link == DeviceData::Link::Device ? TRUE : FALSE;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetConnectedTo(IConnector** other) override
    {
        return Run(Method::IConnector_GetConnectedTo, other, [&]() -> HRESULT {
            if (other == nullptr)
                return E_POINTER;
            *other = nullptr;
            std::lock_guard lock(model().mutex);
            // The two errors tell different things: E_NOTFOUND means that nothing is connected,
            // E_NOTIMPL that there is a far connector but no object to represent it.
            // GetConnectorIdConnectedTo answers the same way.
            return device.link == DeviceData::Link::Device ? E_NOTIMPL : E_NOTFOUND;
        });
    }

    HRESULT STDMETHODCALLTYPE GetConnectorIdConnectedTo(LPWSTR* id) override
    {
        return Run(Method::IConnector_GetConnectorIdConnectedTo, id, [&]() -> HRESULT {
            if (id == nullptr)
                return E_POINTER;
            *id = nullptr;
            std::lock_guard lock(model().mutex);
            return device.link == DeviceData::Link::Device ? E_NOTIMPL : E_NOTFOUND;
        });
    }

    HRESULT STDMETHODCALLTYPE GetDeviceIdConnectedTo(LPWSTR* id) override
    {
        return Run(Method::IConnector_GetDeviceIdConnectedTo, id, [&]() -> HRESULT {
            if (id == nullptr)
                return E_POINTER;
            *id = nullptr;
            // Filled under the mutex and used after it is released: the link can change as soon as
            // the lock goes, so Text must work from a copy.
            WString farId;
            {
                std::lock_guard lock(model().mutex);
                // Tests for None, where the other connection getters test for Link::Device. For a
                // link that is neither, this still returns linkedId although IsConnected answers
                // FALSE.
                if (device.link == DeviceData::Link::None)
                    return E_NOTFOUND; // the connector was removed since it was handed out
                farId = device.linkedId;
            }
            *id = Text(farId, "IConnector::GetDeviceIdConnectedTo");
            return *id != nullptr ? S_OK : E_OUTOFMEMORY;
        });
    }

private:
    DeviceData& device;
};

// The topology of one device, with at most one connector and no subunits or parts. It is made for
// endpoints and adapters alike.
class TopologyObject final : public ComObject<TopologyObject, IDeviceTopology>
{
public:
    static constexpr Method kQueryInterface = Method::IDeviceTopology_QueryInterface;

    TopologyObject(std::shared_ptr<Model> state, DeviceData& deviceData)
        : ComObject(std::move(state), deviceData.faults, "IDeviceTopology", deviceData.label),
          device(deviceData)
    {}

    void* Find(REFIID riid)
    {
        return IsEqualIID(riid, IID_IDeviceTopology) ? static_cast<IDeviceTopology*>(this) : nullptr;
    }

    HRESULT STDMETHODCALLTYPE GetConnectorCount(UINT* count) override
    {
        return Run(Method::IDeviceTopology_GetConnectorCount, count, [&]() -> HRESULT {
            if (count == nullptr)
                return E_POINTER;
            *count = ConnectorCount();
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetConnector(UINT index, IConnector** connector) override
    {
        return Run(Method::IDeviceTopology_GetConnector, connector, [&]() -> HRESULT {
            if (connector == nullptr)
                return E_POINTER;
            *connector = nullptr;
            // With a link only index 0 passes; without one even 0 is refused. ConnectorCount has
            // released the mutex by the time the connector is made, so the link may go in between,
            // which the connector handles by reading it again at each call.
            if (index >= ConnectorCount())
                return E_INVALIDARG;
            *connector = new ConnectorObject(sharedState, device);
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetSubunitCount(UINT* count) override
    {
        return Run(Method::IDeviceTopology_GetSubunitCount, count, [&]() -> HRESULT {
            if (count == nullptr)
                return E_POINTER;
            *count = 0;
            return S_OK;
        });
    }

    // GetSubunitCount answers 0, so no index can be in range and the argument is ignored.
    // GetPartById likewise has no part to find, whatever the id.
    HRESULT STDMETHODCALLTYPE GetSubunit(UINT, ISubunit** subunit) override
    {
        return Run(Method::IDeviceTopology_GetSubunit, subunit, [&]() -> HRESULT {
            if (subunit == nullptr)
                return E_POINTER;
            *subunit = nullptr;
            return E_INVALIDARG;
        });
    }

    HRESULT STDMETHODCALLTYPE GetPartById(UINT, IPart** part) override
    {
        return Run(Method::IDeviceTopology_GetPartById, part, [&]() -> HRESULT {
            if (part == nullptr)
                return E_POINTER;
            *part = nullptr;
            return E_NOTFOUND;
        });
    }

    // Gives the id of the device this topology was activated from, the same string as
    // IMMDevice::GetId. For the device at the other end of the link, use the connector's
    // GetDeviceIdConnectedTo.
    HRESULT STDMETHODCALLTYPE GetDeviceId(LPWSTR* id) override
    {
        return Run(Method::IDeviceTopology_GetDeviceId, id, [&]() -> HRESULT {
            if (id == nullptr)
                return E_POINTER;
            *id = Text(device.id, "IDeviceTopology::GetDeviceId");
            return *id != nullptr ? S_OK : E_OUTOFMEMORY;
        });
    }

    HRESULT STDMETHODCALLTYPE GetSignalPath(IPart*, IPart*, BOOL, IPartsList** parts) override
    {
        return Run(Method::IDeviceTopology_GetSignalPath, parts, [&]() -> HRESULT {
            if (parts == nullptr)
                return E_POINTER;
            *parts = nullptr;
            return E_NOTIMPL;
        });
    }

private:
    // Takes the mutex itself, so callers must not already hold it; GetConnectorCount and
    // GetConnector both call it unlocked.
    UINT ConnectorCount() const
    {
        std::lock_guard lock(model().mutex);
        return device.link == DeviceData::Link::None ? 0u : 1u;
    }

    DeviceData& device;
};

// One COM object for both endpoints and adapters. Adapters lack IMMEndpoint and the session
// managers, decided by device.endpoint in Find and Activate.
class DeviceObject final : public ComObject<DeviceObject, IMMDevice, IMMEndpoint>
{
public:
    // IMMEndpoint has no QueryInterface entry in the method table, so a query made through either
    // interface goes by this name.
    static constexpr Method kQueryInterface = Method::IMMDevice_QueryInterface;

    DeviceObject(std::shared_ptr<Model> state, DeviceData& deviceData)
        : ComObject(std::move(state), deviceData.faults, "IMMDevice", deviceData.label), device(deviceData)
    {}

    void* Find(REFIID riid)
    {
        if (IsEqualIID(riid, IID_IMMDevice))
            return static_cast<IMMDevice*>(this);
        // The object has two interface bases at different addresses, so the cast to the requested
        // one must come before the conversion to void*. For an adapter the test fails and the
        // query ends in null.
        if (IsEqualIID(riid, IID_IMMEndpoint) && device.endpoint)
            return static_cast<IMMEndpoint*>(this);
        return nullptr;
    }

    // The class context and the activation parameters are ignored; only the interface id decides
    // what is made. The caller receives the new object's first reference.
    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** result) override
    {
        return Run(Method::IMMDevice_Activate, result, [&]() -> HRESULT {
            if (result == nullptr)
                return E_POINTER;
            *result = nullptr;
            if (IsEqualIID(iid, IID_IDeviceTopology)) {
                *result = static_cast<IDeviceTopology*>(new TopologyObject(sharedState, device));
                return S_OK;
            }
            const bool manager2 = IsEqualIID(iid, IID_IAudioSessionManager2);
            // An adapter has no sessions, so a request for either manager interface falls through
            // to E_NOINTERFACE, as an unknown id does.
            if ((manager2 || IsEqualIID(iid, IID_IAudioSessionManager)) && device.endpoint) {
                // One object serves both ids. The pointer is cast to the interface asked for
                // before it becomes void*, since the caller will use it as exactly that type.
                IAudioSessionManager2* manager = NewSessionManager(sharedState, device);
                *result =
                    manager2 ? static_cast<void*>(manager) : static_cast<IAudioSessionManager*>(manager);
                return S_OK;
            }
            return E_NOINTERFACE;
        });
    }

    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD mode, IPropertyStore** store) override
    {
        return Run(Method::IMMDevice_OpenPropertyStore, store, [&]() -> HRESULT {
            if (store == nullptr)
                return E_POINTER;
            *store = nullptr;
            // The mode must equal one of the three values, and extra flags are refused:
            // STGM_READWRITE | STGM_SHARE_EXCLUSIVE is 0x12, which matches none. STGM_READ is 0,
            // so it could not be tested as a bit.
            if (!ValidStorageMode(mode))
                return E_INVALIDARG;
            *store = new PropertyStoreObject(sharedState, device, mode);
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override
    {
        return Run(Method::IMMDevice_GetId, id, [&]() -> HRESULT {
            if (id == nullptr)
                return E_POINTER;
            *id = Text(device.id, "IMMDevice::GetId");
            return *id != nullptr ? S_OK : E_OUTOFMEMORY;
        });
    }

    // Reads the current state, so a device object obtained while the endpoint was active reports a
    // later change without being fetched again.
    HRESULT STDMETHODCALLTYPE GetState(DWORD* deviceState) override
    {
        return Run(Method::IMMDevice_GetState, deviceState, [&]() -> HRESULT {
            if (deviceState == nullptr)
                return E_POINTER;
            std::lock_guard lock(model().mutex);
            *deviceState = device.state;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetDataFlow(EDataFlow* flow) override
    {
        return Run(Method::IMMEndpoint_GetDataFlow, flow, [&]() -> HRESULT {
            if (flow == nullptr)
                return E_POINTER;
            *flow = device.flow;
            return S_OK;
        });
    }

private:
    DeviceData& device;
};

// A snapshot of the endpoints that matched when it was made.
class CollectionObject final : public ComObject<CollectionObject, IMMDeviceCollection>
{
public:
    static constexpr Method kQueryInterface = Method::IMMDeviceCollection_QueryInterface;

    // Here state is copied to the base, not moved: the same argument list reads
    // state->systemFaults, and as the order of evaluation is unspecified, a move could empty state
    // first.
    CollectionObject(std::shared_ptr<Model> state, std::vector<DeviceData*> listed)
        : ComObject(state, state->systemFaults, "IMMDeviceCollection", "the audio system"),
          devices(std::move(listed))
    {}

    void* Find(REFIID riid)
    {
        return IsEqualIID(riid, IID_IMMDeviceCollection) ? static_cast<IMMDeviceCollection*>(this) : nullptr;
    }

    HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override
    {
        return Run(Method::IMMDeviceCollection_GetCount, count, [&]() -> HRESULT {
            if (count == nullptr)
                return E_POINTER;
            *count = static_cast<UINT>(devices.size());
            return S_OK;
        });
    }

    // Makes a new device object at each call, so two calls with the same index give different
    // pointers to the same device. An endpoint removed since the snapshot is still handed out.
    HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override
    {
        return Run(Method::IMMDeviceCollection_Item, device, [&]() -> HRESULT {
            if (device == nullptr)
                return E_POINTER;
            *device = nullptr;
            if (index >= devices.size())
                return E_INVALIDARG;
            *device = NewDeviceObject(sharedState, *devices[index]);
            return S_OK;
        });
    }

private:
    // Never changes after construction, so GetCount and Item read it without the mutex. The
    // pointers stay valid because the model keeps removed devices too.
    const std::vector<DeviceData*> devices;
};

class EnumeratorObject final : public ComObject<EnumeratorObject, IMMDeviceEnumerator>
{
public:
    static constexpr Method kQueryInterface = Method::IMMDeviceEnumerator_QueryInterface;

    explicit EnumeratorObject(std::shared_ptr<Model> state)
        : ComObject(state, state->systemFaults, "IMMDeviceEnumerator", "the audio system")
    {}

    void* Find(REFIID riid)
    {
        return IsEqualIID(riid, IID_IMMDeviceEnumerator) ? static_cast<IMMDeviceEnumerator*>(this) : nullptr;
    }

    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD mask,
                                                 IMMDeviceCollection** devices) override
    {
        return Run(Method::IMMDeviceEnumerator_EnumAudioEndpoints, devices, [&]() -> HRESULT {
            if (devices == nullptr)
                return E_POINTER;
            *devices = nullptr;
            // Any state bit outside DEVICE_STATEMASK_ALL (0xF) is refused: 0x10 & ~0xF leaves
            // 0x10. A mask of 0 passes, matches no device and gives an empty collection with S_OK.
            if ((flow != eRender && flow != eCapture && flow != eAll) ||
                (mask & ~DWORD{DEVICE_STATEMASK_ALL}) != 0)
                return E_INVALIDARG;
            std::vector<DeviceData*> matching;
            // The list is walked only inside the callback; the pointers collected there are used
            // after ReadDevices returns. If it fails, the caller gets its error and a null
            // collection, not a partial one.
            const HRESULT hr = model().ReadDevices([&] {
                for (const auto& device : model().devices) {
                    // The state shares at least one bit with the mask: an unplugged endpoint (8)
                    // is left out by mask 1 (8 & 1 = 0) and kept by mask 9 (8 & 9 = 8). Adapters
                    // are never listed, whatever the mask.
                    if (device->endpoint && !device->removed && (flow == eAll || device->flow == flow) &&
                        (device->state & mask) != 0)
                        matching.push_back(device.get());
                }
                return S_OK;
            });
            if (FAILED(hr))
                return hr;
            *devices = new CollectionObject(sharedState, std::move(matching));
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role,
                                                      IMMDevice** endpoint) override
    {
        return Run(Method::IMMDeviceEnumerator_GetDefaultAudioEndpoint, endpoint, [&]() -> HRESULT {
            if (endpoint == nullptr)
                return E_POINTER;
            *endpoint = nullptr;
            // A default belongs to one direction, so eAll is refused here although
            // EnumAudioEndpoints accepts it. Valid roles run from eConsole up to, but not
            // including, ERole_enum_count.
            if ((flow != eRender && flow != eCapture) || role < eConsole || role >= ERole_enum_count)
                return E_INVALIDARG;
            DeviceData* found = nullptr;
            const HRESULT hr = model().ReadDevices([&] {
                found = model().DefaultEndpoint(flow, role);
                return S_OK;
            });
            if (FAILED(hr))
                return hr;
            // A successful read that finds no default is reported as E_NOTFOUND, apart from a
            // failed read, whose own error was returned above.
            if (found == nullptr)
                return E_NOTFOUND;
            *endpoint = NewDeviceObject(sharedState, *found);
            return S_OK;
        });
    }

    // Looks a device up by id whatever its state or kind, which makes it the way to reach an
    // adapter, since EnumAudioEndpoints leaves those out.
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) override
    {
        return Run(Method::IMMDeviceEnumerator_GetDevice, device, [&]() -> HRESULT {
            if (device == nullptr)
                return E_POINTER;
            *device = nullptr;
            if (id == nullptr)
                return E_POINTER;
            DeviceData* found = nullptr;
            const HRESULT hr = model().ReadDevices([&] {
                found = model().FindDevice(id);
                // The model keeps removed devices so that older objects stay usable, but a new
                // lookup must treat them as absent.
                if (found != nullptr && found->removed)
                    found = nullptr;
                return S_OK;
            });
            if (FAILED(hr))
                return hr;
            if (found == nullptr)
                return E_NOTFOUND;
            *device = NewDeviceObject(sharedState, *found);
            return S_OK;
        });
    }

    // The registration holds a reference to the client until it is unregistered or the audio system goes.
    // A client registered twice is told twice, until unregistered twice.
    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) override
    {
        return Run(Method::IMMDeviceEnumerator_RegisterEndpointNotificationCallback, [&]() -> HRESULT {
            if (client == nullptr)
                return E_POINTER;
            // Shared ownership lets a queued delivery keep the registration, and with it the
            // client, after it has left the list.
            auto registration = std::make_shared<EndpointClientRegistration>(client);
            // A mirror looks at the system first: what was there before is not news to this client. The
            // second look costs nothing unless the system changed in between, which is news. The client is
            // registered whether or not the system answers, as on the platform.
            static_cast<void>(model().SyncDevices());
            {
                // The lock ends before the second SyncDevices call and covers only the change to
                // the list.
                std::lock_guard lock(model().mutex);
                model().endpointClients.push_back(std::move(registration));
            }
            static_cast<void>(model().SyncDevices());
            return S_OK;
        });
    }

    // E_NOTFOUND for a client that is not registered. Waits for a call to the client in progress on the
    // delivery thread. The platform forbids unregistering from a notification (it would deadlock); the
    // audio system does not wait when called there.
    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override
    {
        return Run(Method::IMMDeviceEnumerator_UnregisterEndpointNotificationCallback, [&]() -> HRESULT {
            if (client == nullptr)
                return E_POINTER;
            std::shared_ptr<EndpointClientRegistration> removed;
            {
                std::lock_guard lock(model().mutex);
                auto& clients = model().endpointClients;
                // Compares interface pointers and takes the first match only, so of two
                // registrations of one client, one remains after this call.
                const auto found =
                    std::find_if(clients.begin(), clients.end(),
                                 [&](const auto& registration) { return registration->sink == client; });
                if (found == clients.end())
                    return E_NOTFOUND;
                removed = std::move(*found);
                clients.erase(found);
            }
            // No call begins from here on; one in progress on the delivery thread ends first.
            removed->active = false;
            // On the delivery thread, the call in progress may be the very one that is
            // unregistering, and waiting for it would never end. Clearing active first means that
            // no further call can start while another thread waits.
            if (std::this_thread::get_id() != model().deliveries.ThreadId()) {
                // Locked and released at once, only to wait for the call in progress. The model's
                // mutex is no longer held here: a client that calls back into, say, GetState needs
                // it to finish.
                const std::lock_guard waited(removed->calling);
            }
            // Our reference goes here, outside the lock (later, if a queued delivery still holds it).
            return S_OK;
        });
    }
};

} // namespace

// The caller owns the one reference the object starts with. Each call makes a separate object, so
// compare devices by id, not by pointer.
IMMDevice* NewDeviceObject(const std::shared_ptr<Model>& state, DeviceData& device)
{
    return new DeviceObject(state, device);
}

// Requires a valid out, which is written only on success; on failure it keeps its old value.
HRESULT CreateEnumerator(const std::shared_ptr<Model>& state, REFIID riid, void** out)
{
    const std::optional<Reply> reply = state->Enter(state->systemFaults, Method::CoCreateInstance);
    // A scripted failure returns before anything is made. A scripted success code, such as
    // S_FALSE, does not replace the work: the enumerator is still created and the code is returned
    // at the end.
    if (reply && FAILED(reply->result))
        return reply->result;
    // Answered here rather than through QueryInterface, so creation does not count as a call of it.
    auto* enumerator = new EnumeratorObject(state);
    void* found = IsEqualIID(riid, IID_IUnknown)
                      ? static_cast<IUnknown*>(static_cast<IMMDeviceEnumerator*>(enumerator))
                      : enumerator->Find(riid);
    // The object was made before the id was known to be supported, so its first reference must be
    // dropped here or it would leak. This error takes precedence over a scripted success code.
    if (found == nullptr) {
        enumerator->Release();
        return E_NOINTERFACE;
    }
    *out = found; // takes over the reference the object was made with
    return reply ? reply->result : S_OK;
}

} // namespace coreaudio::detail
