// The model and what every object of the layer shares: the method table, scripts, block tracking, object
// tracking, misuses and the delivery thread.
#include "platform/coreaudio/model.h"
#include "platform/coreaudio/objects.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace coreaudio::detail {

namespace {

// The # operator turns the interface and method of a row into one string, so a row with IFoo and
// Bar is named "IFoo::Bar", the form FindMethod compares against.
#define VELTRANE_COREAUDIO_METHOD_INFO(target, interface, method, value)                                     \
    MethodInfo{Target::target, #interface "::" #method, ValueKind::value},
// Info indexes this table directly with the Method value, so the rows must stand in the order of
// the enumerators, with CoCreateInstance first.
constexpr std::array<MethodInfo, kMethodCount> kMethods{
    MethodInfo{Target::System, "CoCreateInstance", ValueKind::None},
    VELTRANE_COREAUDIO_METHODS(VELTRANE_COREAUDIO_METHOD_INFO)};
#undef VELTRANE_COREAUDIO_METHOD_INFO

const char* TargetName(Target target)
{
    switch (target) {
    case Target::System:
        return "the audio system";
    case Target::Device:
        return "a device";
    case Target::Session:
        return "a session";
    }
    return "?";
}

// Process-wide, because CoTaskMemFree has one observer; never destroyed, so frees at exit are safe.
class BlockTracker
{
public:
    static BlockTracker& Instance()
    {
        // The initializer of a local static runs once even when threads race here. The observer is
        // installed before the first block can be added, so no free of a tracked block goes
        // unseen.
        static BlockTracker* const tracker = [] {
            auto* created = new BlockTracker;
            ObserveTaskMemFree(&BlockTracker::OnFree);
            return created;
        }();
        return *tracker;
    }

    // A reused address overwrites its old entry. The serial grows with each block and gives
    // Outstanding its order.
    void Add(void* block, std::uint64_t owner, std::string what)
    {
        std::lock_guard lock(mutex);
        blocks[block] = Entry{owner, serial++, std::move(what)};
    }

    // Only the records go, not the memory. A later free of such a block finds no entry and changes
    // nothing.
    void Forget(std::uint64_t owner)
    {
        std::lock_guard lock(mutex);
        std::erase_if(blocks, [&](const auto& item) { return item.second.owner == owner; });
    }

    // The map has no useful order, so the serials are collected along with the texts and sorted.
    // As no two serials are equal, the result is oldest block first, and the texts never decide.
    std::vector<std::string> Outstanding(std::uint64_t owner) const
    {
        std::vector<std::pair<std::uint64_t, std::string>> found;
        {
            std::lock_guard lock(mutex);
            for (const auto& [block, entry] : blocks) {
                if (entry.owner == owner)
                    found.emplace_back(entry.serial, entry.what);
            }
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> result;
        for (auto& item : found)
            result.push_back(std::move(item.second));
        return result;
    }

private:
    struct Entry
    {
        std::uint64_t owner;
        std::uint64_t serial;
        std::string what;
    };

    // Runs for frees of blocks that were never tracked too; erasing an unknown address does
    // nothing.
    static void OnFree(void* block)
    {
        if (block == nullptr)
            return;
        BlockTracker& self = Instance();
        std::lock_guard lock(self.mutex);
        self.blocks.erase(block);
    }

    mutable std::mutex mutex;
    std::unordered_map<void*, Entry> blocks;
    std::uint64_t serial = 0;
};

std::atomic<std::uint64_t> g_nextModelId{1};

// What AllocateTracked needs, passed through a void pointer. The text is only pointed to, so it
// must outlive the copy that uses it.
struct TrackedAllocation
{
    std::uint64_t owner;
    const std::string* what;
};

// The allocator CopyValue hands to PropertyValue::CopyTo. A failed allocation returns null
// untracked; if tracking throws, TrackBlock has already freed the block.
void* AllocateTracked(SIZE_T size, void* context)
{
    const auto* allocation = static_cast<const TrackedAllocation*>(context);
    std::string what = *allocation->what; // copied first: nothing is allocated yet if this throws
    void* block = CoTaskMemAlloc(size);
    if (block != nullptr)
        TrackBlock(block, allocation->owner, std::move(what));
    return block;
}

} // namespace

// There is no range check: the method must be a real enumerator, below kMethodCount.
const MethodInfo& Info(Method method)
{
    return kMethods[static_cast<std::size_t>(method)];
}

// Both target and full name must match, so a method of the right name asked of the wrong target
// throws, like an unknown one.
Method FindMethod(Target target, std::string_view name)
{
    for (std::size_t i = 0; i < kMethodCount; ++i) {
        if (kMethods[i].target == target && name == kMethods[i].name)
            return static_cast<Method>(i);
    }
    throw std::invalid_argument("the audio system has no method " + std::string(name) + " on " +
                                TargetName(target));
}

// Takes responsibility for the block even on failure: after an exception the caller must not free
// it again.
void TrackBlock(void* block, std::uint64_t owner, std::string what)
{
    // A block that cannot be tracked is not handed out at all.
    try {
        BlockTracker::Instance().Add(block, owner, std::move(what));
    } catch (...) {
        // Add's lock has been released by the unwinding, which matters because this free calls
        // OnFree, and that takes the same mutex.
        CoTaskMemFree(block);
        throw;
    }
}
void ForgetBlocks(std::uint64_t owner)
{
    BlockTracker::Instance().Forget(owner);
}
std::vector<std::string> OutstandingBlocks(std::uint64_t owner)
{
    return BlockTracker::Instance().Outstanding(owner);
}

} // namespace coreaudio::detail

namespace coreaudio {

std::string Narrow(WStringView text)
{
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits above the base of its range. D83D DE00 gives 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600, which is written below as F0 9F 98 80.
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
            // The low half has been used up; without this step it would be read again as an
            // unpaired surrogate.
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            // Reached by a low half with no high half before it, and by a high half that is last
            // or not followed by a low one. The unit after it is still read on its own.
            code = 0xFFFD;
        }
        if (code < 0x80) {
            result += static_cast<char>(code);
        } else if (code < 0x800) {
            // Two bytes hold 5 + 6 bits: U+00E9 becomes C3 A9.
            result += static_cast<char>(0xC0 | (code >> 6));
            result += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            result += static_cast<char>(0xE0 | (code >> 12));
            result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            result += static_cast<char>(0xF0 | (code >> 18));
            result += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return result;
}

} // namespace coreaudio

namespace coreaudio::detail {

// --- Misuses and callbacks

namespace {

// The model whose callback is running on this thread, or null. Being per thread, it says nothing
// of what other threads do during the callback.
thread_local const Model* t_delivering = nullptr;

// The objects of the session API: their last release inside a callback is the client's fault.
bool IsSessionObject(std::string_view kind)
{
    return kind == "IAudioSessionControl" || kind == "IAudioSessionEnumerator" ||
           kind == "IAudioSessionManager2";
}

} // namespace

// Keeps the first kKept misuses and only counts the later ones. Running out of memory for the text
// is counted the same way, since an exception must not leave a noexcept function.
void Misuses::Note(const char* what, const std::string& owner) noexcept
{
    std::lock_guard lock(mutex);
    try {
        if (noted.size() < kKept)
            noted.push_back(std::string(what) + " (" + owner + ")");
        else
            ++dropped;
    } catch (const std::bad_alloc&) {
        ++dropped;
    }
}

std::vector<std::string> Misuses::Take()
{
    std::vector<std::string> taken = List();
    std::lock_guard lock(mutex);
    noted.clear();
    dropped = 0;
    return taken;
}

// Leaves the log as it is. With three misuses beyond those kept, the last line reads "and 3 more".
std::vector<std::string> Misuses::List() const
{
    std::lock_guard lock(mutex);
    std::vector<std::string> listed = noted;
    if (dropped != 0)
        listed.push_back("and " + std::to_string(dropped) + " more");
    return listed;
}

const Model* DeliveringState() noexcept
{
    return t_delivering;
}

// The previous value is kept so that scopes can nest; each must end on the thread that began it,
// in reverse order.
CallbackScope::CallbackScope(const Model& model) noexcept : previous(t_delivering)
{
    t_delivering = &model;
}

CallbackScope::~CallbackScope()
{
    t_delivering = previous;
}

// Notes at most one misuse for a release, the callback one first. A release inside another model's
// callback does not count for the first test, because the models are compared.
void ObjectBase::NoteLastRelease() const noexcept
{
    if (DeliveringState() == &model() && IsSessionObject(kind))
        model().misuses.Note("the last reference to a session object released inside a callback", owner);
    else if (LeftApartment())
        model().misuses.Note("a COM object released after its thread left the apartment", owner);
}

// --- DeliveryQueue

DeliveryQueue::DeliveryQueue() : thread([this] { Run(); })
{
    // Kept apart from the thread object, whose own id is reset by join, while WaitIdle and Stop
    // may still compare ids afterwards.
    threadId = thread.get_id();
}

DeliveryQueue::~DeliveryQueue()
{
    Stop();
    // What came after Stop goes here, outside the lock; letting it go may post more.
    for (;;) {
        // Each batch is destroyed at the end of its pass. Anything its captures post meanwhile
        // lands in the emptied list, as stopping is set, and the next pass takes it.
        std::vector<std::function<void()>> batch;
        {
            std::lock_guard lock(mutex);
            batch.swap(dropped);
        }
        if (batch.empty())
            return;
    }
}

void DeliveryQueue::Post(std::function<void()> task)
{
    {
        std::lock_guard lock(mutex);
        if (stopping) {
            // The task will not run, but it is not destroyed here either: Post is called with the
            // model's mutex held, and a captured HeldSession may need that mutex when it goes.
            dropped.push_back(std::move(task));
            return;
        }
        tasks.push_back(std::move(task));
    }
    wake.notify_one();
}

// Called from a task it returns at once, because busy stays true until that task is over and the
// wait could never end. Other callers must not hold the model's mutex, which a queued task may
// need to finish.
void DeliveryQueue::WaitIdle()
{
    if (std::this_thread::get_id() == threadId)
        return;
    std::unique_lock lock(mutex);
    // An empty queue is not enough: the running task has already been taken out of it, and busy
    // stands for that one.
    idle.wait(lock, [&] { return tasks.empty() && !busy; });
}

// Tasks already queued still run before the thread ends. A second call finds nothing to join, and
// a call from a task only sets the flag, as a thread cannot join itself.
void DeliveryQueue::Stop()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_one();
    if (thread.joinable() && std::this_thread::get_id() != threadId)
        thread.join();
}

void DeliveryQueue::Run()
{
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [&] { return stopping || !tasks.empty(); });
        // The wait ended with no task, so the queue is stopping and drained. Testing the tasks
        // rather than the flag is what lets queued work finish first.
        if (tasks.empty()) {
            idle.notify_all();
            return;
        }
        std::function<void()> task = std::move(tasks.front());
        tasks.pop_front();
        busy = true;
        // The task runs unlocked so that it, or a client it calls, can post more without blocking
        // on this mutex.
        lock.unlock();
        task();
        // The task's captures (sink references among them) go here, outside the lock.
        task = nullptr;
        lock.lock();
        // Cleared only after the captures are gone, so when WaitIdle returns the references held
        // by finished tasks have been released as well.
        busy = false;
        // The task or its captures may have posted more, in which case the queue is not idle yet.
        if (tasks.empty())
            idle.notify_all();
    }
}

} // namespace coreaudio::detail

// --- Model

namespace coreaudio {

using detail::CallbackScope;
using detail::EndpointNotification;
using detail::Faults;
using detail::Method;
using detail::NewSessionControl;
using detail::ScriptEntry;
using detail::TrackBlock;

namespace {

std::unique_ptr<Device> MakeDevice(Model& model, DeviceData& data)
{
    return std::make_unique<Device>(model, data);
}

std::unique_ptr<Session> MakeSession(Model& model, SessionData& data)
{
    return std::make_unique<Session>(model, data);
}

} // namespace

// The default makers can be replaced until the first device is added. Ids start at 1 and are never
// shared by two models of the process, as the block tracker needs.
Model::Model() : id(detail::g_nextModelId++), handles{&MakeDevice, &MakeSession} {}

// The call is counted even when no script exists, so a script's firstCall refers to all calls on
// this target since the model began, not since the script was added.
std::optional<Reply> Model::Enter(Faults& faults, Method method)
{
    std::lock_guard lock(mutex);
    const unsigned call = ++faults.calls[static_cast<std::size_t>(method)];
    if (faults.scripts.empty())
        return std::nullopt;
    std::optional<Reply> reply;
    for (const ScriptEntry& script : faults.scripts) {
        // With firstCall 3 and times 2 the script covers calls 3 and 4 (3 <= call < 5). Zero times
        // means no end. Where scripts overlap, the earlier in the list answers.
        if (script.method == method && call >= script.firstCall &&
            (script.times == 0 || call < script.firstCall + script.times)) {
            // A copy, because the erase below may remove the script that holds it.
            reply = script.reply;
            break;
        }
    }
    // Drops each script of this method that cannot cover the next call, whether or not it gave the
    // answer: in the example above call 4 removes it, as 4 + 1 >= 5. Endless scripts stay.
    std::erase_if(faults.scripts, [&](const ScriptEntry& script) {
        return script.method == method && script.times != 0 && call + 1 >= script.firstCall + script.times;
    });
    return reply;
}

namespace {

WString WideNumber(std::uint64_t number)
{
    WString text;
    for (char c : std::to_string(number))
        text += static_cast<WCHAR>(c);
    return text;
}

} // namespace

// Clients are not told from here; a caller that wants them to hear takes ViewEndpoints before and
// calls NotifyEndpointChanges after. The id should be new to the model, because FindDevice stops
// at the first match.
DeviceData& Model::NewDevice(WStringView deviceId, bool endpoint, EDataFlow flow, DWORD deviceState)
{
    auto device = std::make_unique<DeviceData>();
    device->id = WString(deviceId);
    device->endpoint = endpoint;
    device->flow = flow;
    device->state = deviceState;
    device->label = (endpoint ? "endpoint " : "adapter ") + Narrow(deviceId);
    // The maker gets a reference to the heap object, which stays put when its unique_ptr moves
    // into the list.
    device->handle = handles.device(*this, *device);
    DeviceData& added = *device;
    devices.push_back(std::move(device));
    return added;
}

// Announces nothing by itself: NotifySessionCreated is a separate call.
SessionData& Model::NewSession(DeviceData& device, SessionSetup layout)
{
    auto session = std::make_unique<SessionData>();
    const auto number = static_cast<unsigned>(device.sessions.size());
    session->device = &device;
    session->processId = layout.processId;
    session->systemSounds = layout.systemSounds;
    session->control2 = layout.control2;
    session->channelVolume = layout.channelVolume;
    session->simpleVolume = layout.simpleVolume;
    // Given levels also settle the number of channels, and layout.channels is then ignored. With
    // none given, 2 channels start as {1.0, 1.0}.
    session->volumes =
        layout.volumes.empty() ? std::vector<float>(layout.channels, 1.0f) : std::move(layout.volumes);
    session->state = layout.state;
    // Shaped like the platform's: endpoint, session and process, so each is unique in one model.
    const WString identifier =
        WSTR("{0.0.0.00000000}.") + device.id + WSTR("|fake%b{session-") + WideNumber(number) + WSTR("}");
    session->identifier = layout.identifier.value_or(identifier);
    // Built on the generated identifier even if the layout brings its own, so overriding one
    // leaves the other alone. Process 100 adds "|100".
    session->instanceId = layout.instanceId.value_or(identifier + WSTR("|") + WideNumber(layout.processId));
    session->displayName = std::move(layout.displayName);
    session->iconPath = std::move(layout.iconPath);
    session->groupingParam = layout.groupingParam;
    session->masterVolume = layout.masterVolume;
    session->muted = layout.muted;
    session->label = "session " + std::to_string(number) + " of " + Narrow(device.id) + " (process " +
                     std::to_string(layout.processId) + ")";
    // Made once the data is filled in, so the maker sees the complete session, though neither list
    // has it yet.
    session->handle = handles.session(*this, *session);
    // The device's list only points at the session; the model's list below owns it.
    device.sessions.push_back(session.get());
    SessionData& added = *session;
    sessions.push_back(std::move(session));
    return added;
}

// Does nothing for a session already gone, so the disconnection is queued once. The data stays in
// the model, with its device pointer, until RetireSession and the last holder let it go.
void Model::EndSession(SessionData& session, AudioSessionDisconnectReason reason)
{
    if (session.gone)
        return;
    session.gone = true;
    if (session.device != nullptr)
        std::erase(session.device->sessions, &session);
    Notify(session, {.kind = Notification::Kind::Disconnected, .reason = reason});
}

// The flag keeps a second call from giving up a claim that belongs to someone else. Treat the
// reference as dead afterwards, since the session may have been freed.
void Model::RetireSession(SessionData& session)
{
    if (session.retired)
        return;
    session.retired = true;
    // The model's own claim goes.
    if (session.holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
        Free(session);
}

void Model::LetGo(SessionData& session) noexcept
{
    // The release half publishes this holder's changes, and the acquire half shows the last holder
    // everyone else's before it frees the session.
    if (session.holders.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // Retired, and no one else can reach it now but through the model's list.
    std::unique_ptr<SessionData> freed;
    {
        std::lock_guard lock(mutex);
        // Only unlinked under the lock. The owner is declared outside this block, so the session
        // itself is destroyed after the mutex is released.
        freed = Free(session);
    }
}

void Model::RecordWrite(SessionData& session, VolumeWrite write)
{
    session.writes.push_back(std::move(write));
    while (session.writes.size() > Session::kKeptWrites)
        session.writes.pop_front();
}

std::unique_ptr<SessionData> Model::Free(SessionData& session)
{
    // Still needed for a session that was marked gone without EndSession; after EndSession it
    // finds nothing.
    if (session.device != nullptr)
        std::erase(session.device->sessions, &session);
    // Sinks still registered are released where no lock is held, after any delivery queued for them.
    if (!session.sinks.empty())
        deliveries.Post([sinks = std::move(session.sinks)]() mutable { sinks.clear(); });
    const auto found = std::find_if(sessions.begin(), sessions.end(),
                                    [&](const auto& owned) { return owned.get() == &session; });
    if (found == sessions.end())
        return nullptr;
    // Ownership goes to the caller, which decides when the session is destroyed: RetireSession at
    // once, LetGo after unlocking.
    std::unique_ptr<SessionData> freed = std::move(*found);
    sessions.erase(found);
    return freed;
}

HeldSession::HeldSession(Model& state, SessionData& heldSession) noexcept
    : model(&state), session(&heldSession)
{
    // Relaxed order is enough, because the mutex or an existing claim already keeps the session
    // alive while this one is added.
    session->holders.fetch_add(1, std::memory_order_relaxed);
}

HeldSession::~HeldSession()
{
    // Null after a move: the claim then belongs to the new object and must not be counted down
    // twice.
    if (session != nullptr)
        model->LetGo(*session);
}

// Removed devices are found too, as the flag is not looked at; a caller that wants only present
// ones must test it.
DeviceData* Model::FindDevice(WStringView deviceId) const
{
    for (const auto& device : devices) {
        if (device->id == deviceId)
            return device.get();
    }
    return nullptr;
}

// The chosen endpoint counts only while present and active. It is not forgotten otherwise: as soon
// as it is active again it takes precedence over the fallback. The flow must be eRender or
// eCapture, as the table has two rows and eAll would index past them.
DeviceData* Model::DefaultEndpoint(EDataFlow flow, ERole role) const
{
    DeviceData* chosen = defaults[static_cast<std::size_t>(flow)][static_cast<std::size_t>(role)];
    if (chosen != nullptr && !chosen->removed && chosen->state == DEVICE_STATE_ACTIVE)
        return chosen;
    for (const auto& device : devices) {
        if (device->endpoint && !device->removed && device->flow == flow &&
            device->state == DEVICE_STATE_ACTIVE)
            return device.get();
    }
    return nullptr;
}

namespace {

void Deliver(IAudioSessionEvents& sink, const Notification& n)
{
    // Points into the notification, so it is valid for the length of the call; null tells the sink
    // that the change had no event context.
    const GUID* context = n.context ? &*n.context : nullptr;
    switch (n.kind) {
    case Notification::Kind::DisplayName:
        sink.OnDisplayNameChanged(n.text.c_str(), context);
        break;
    case Notification::Kind::IconPath:
        sink.OnIconPathChanged(n.text.c_str(), context);
        break;
    case Notification::Kind::SimpleVolume:
        sink.OnSimpleVolumeChanged(n.volume, n.mute, context);
        break;
    case Notification::Kind::ChannelVolume: {
        // The sink gets an array of its own for the call, as the platform's is only valid during it.
        std::vector<float> levels = n.levels;
        sink.OnChannelVolumeChanged(static_cast<DWORD>(levels.size()), levels.data(), n.changedChannel,
                                    context);
        break;
    }
    case Notification::Kind::GroupingParam:
        sink.OnGroupingParamChanged(&n.groupingParam, context);
        break;
    case Notification::Kind::State:
        sink.OnStateChanged(n.state);
        break;
    case Notification::Kind::Disconnected:
        sink.OnSessionDisconnected(n.reason);
        break;
    }
}

} // namespace

void Model::Notify(const SessionData& session, Notification notification)
{
    if (session.sinks.empty())
        return;
    // The list of registrations is copied now, so a sink registered after the change does not hear
    // of it, while one unregistered before its turn is skipped by the active test.
    deliveries.Post([state = this, sinks = session.sinks, n = std::move(notification)] {
        for (const auto& registration : sinks) {
            if (!registration->active.load())
                continue;
            // A reference of the delivery's own for the length of the call.
            const platform::ComPtr<IAudioSessionEvents> sink(registration->sink);
            // Declared after the sink reference and so ended before it: the delivery's own release
            // does not count as made inside the callback.
            const CallbackScope inside(*state);
            Deliver(*sink.get(), n);
        }
    });
}

void Model::NotifySessionCreated(const DeviceData& device, SessionData& session)
{
    if (device.sessionNotifications.empty())
        return;
    // A strong pointer in the task would let the model's own queue keep the model alive. It is
    // locked only for the run, as a control needs a shared owner.
    std::weak_ptr<Model> weak = weak_from_this();
    // The delivery holds the session until it has run: it may have gone by then, but not been freed.
    deliveries.Post([weak, sinks = device.sessionNotifications, held = HeldSession(*this, session)] {
        const auto state = weak.lock();
        if (!state)
            return;
        for (const auto& registration : sinks) {
            if (!registration->active.load())
                continue;
            const platform::ComPtr<IAudioSessionNotification> sink(registration->sink);
            // The control is the delivery's; a client that wants it keeps a reference of its own.
            platform::ComPtr<IAudioSessionControl> control;
            *control.put() = NewSessionControl(state, *held);
            // The order matters: this scope ends before control is released. The other way round,
            // a control the client did not keep would have its last release noted as a misuse by
            // the client.
            const CallbackScope inside(*state);
            sink->OnSessionCreated(control.get());
        }
    });
}

std::optional<EndpointView> Model::ViewEndpoints() const
{
    if (endpointClients.empty())
        return std::nullopt;
    EndpointView view;
    for (const auto& device : devices) {
        // The state is copied by value, since the change that follows overwrites it in the device.
        // Leaving out removed devices is what makes a removal show as a difference.
        if (device->endpoint && !device->removed)
            view.endpoints.emplace_back(device.get(), device->state);
    }
    for (const EDataFlow flow : {eRender, eCapture}) {
        for (int role = eConsole; role < ERole_enum_count; ++role)
            view.defaults[static_cast<std::size_t>(flow)][static_cast<std::size_t>(role)] =
                DefaultEndpoint(flow, static_cast<ERole>(role));
    }
    return view;
}

namespace {

// No value means that the view does not list the endpoint, which is different from any state it
// could have.
std::optional<DWORD> StateIn(const EndpointView& view, const DeviceData* device)
{
    for (const auto& [listed, state] : view.endpoints) {
        if (listed == device)
            return state;
    }
    return std::nullopt;
}

void Deliver(IMMNotificationClient& client, const EndpointNotification& n)
{
    using Kind = EndpointNotification::Kind;
    switch (n.kind) {
    case Kind::StateChanged:
        client.OnDeviceStateChanged(n.id.c_str(), n.state);
        break;
    case Kind::Added:
        client.OnDeviceAdded(n.id.c_str());
        break;
    case Kind::Removed:
        client.OnDeviceRemoved(n.id.c_str());
        break;
    case Kind::DefaultChanged:
        // A flow and role left without a default are told with a null id, not an empty text.
        client.OnDefaultDeviceChanged(n.flow, n.role, n.hasId ? n.id.c_str() : nullptr);
        break;
    }
}

} // namespace

void Model::NotifyEndpointChanges(const std::optional<EndpointView>& before)
{
    if (!before || endpointClients.empty())
        return;
    // Has a value for certain: ViewEndpoints returns none only without clients, and that was ruled
    // out above.
    const std::optional<EndpointView> after = ViewEndpoints();
    using Kind = EndpointNotification::Kind;
    std::vector<EndpointNotification> changes;
    // Walking the model's devices reaches removed ones too, as they stay in the list, so their ids
    // can still be told.
    for (const auto& device : devices) {
        if (!device->endpoint)
            continue;
        const std::optional<DWORD> was = StateIn(*before, device.get());
        const std::optional<DWORD> now = StateIn(*after, device.get());
        // One event at most for each endpoint, however much changed: an endpoint both altered and
        // removed is only Removed. Going from active to unplugged is StateChanged with the new
        // state.
        if (!was && now)
            changes.push_back({.kind = Kind::Added, .id = device->id});
        else if (was && !now)
            changes.push_back({.kind = Kind::Removed, .id = device->id});
        else if (was && now && *was != *now)
            changes.push_back({.kind = Kind::StateChanged, .id = device->id, .state = *now});
    }
    for (const EDataFlow flow : {eRender, eCapture}) {
        for (int role = eConsole; role < ERole_enum_count; ++role) {
            const DeviceData* was =
                before->defaults[static_cast<std::size_t>(flow)][static_cast<std::size_t>(role)];
            const DeviceData* now =
                after->defaults[static_cast<std::size_t>(flow)][static_cast<std::size_t>(role)];
            // Defaults are compared as the effective ones, fallback included. Unplugging the
            // endpoint that was default for all three roles therefore queues three DefaultChanged
            // after its StateChanged, even if nobody chose another.
            if (was == now)
                continue;
            changes.push_back({.kind = Kind::DefaultChanged,
                               .id = now != nullptr ? now->id : WString(),
                               .hasId = now != nullptr,
                               .flow = flow,
                               .role = static_cast<ERole>(role)});
        }
    }
    if (changes.empty())
        return;
    // One task carries all the changes, so no other delivery comes between them, and each change
    // reaches all clients before the next is told.
    deliveries.Post([state = this, clients = endpointClients, changes = std::move(changes)] {
        for (const EndpointNotification& change : changes) {
            for (const auto& registration : clients) {
                // Held over both the active test and the call, so another thread that takes this
                // lock waits until the call is over and cannot slip in between.
                std::lock_guard calling(registration->calling);
                if (!registration->active.load())
                    continue;
                // A reference of the delivery's own for the length of the call.
                const platform::ComPtr<IMMNotificationClient> client(registration->sink);
                const CallbackScope inside(*state);
                Deliver(*client.get(), change);
            }
        }
    });
}

LPWSTR Model::AllocText(WStringView text, const std::string& what) const
{
    std::string label = what; // copied first: nothing is allocated yet if this throws
    // One unit more than the text for the closing zero: a text of 3 units takes 4, and an empty
    // text still gets a block of 1.
    auto* block = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (block == nullptr)
        return nullptr;
    std::copy(text.begin(), text.end(), block);
    block[text.size()] = 0;
    // On success the caller owns the block. If tracking throws, the block has been freed there and
    // nothing leaks.
    TrackBlock(block, id, std::move(label));
    return block;
}

HRESULT Model::CopyValue(const PropertyValue& value, PROPVARIANT* out, const std::string& what) const
{
    // Lives on the stack and points to the caller's text, which is enough because the allocator is
    // used only during CopyTo.
    detail::TrackedAllocation allocation{id, &what};
    return value.CopyTo(out, &detail::AllocateTracked, &allocation);
}

} // namespace coreaudio

namespace coreaudio::detail {

// --- ObjectBase

ObjectBase::ObjectBase(std::shared_ptr<Model> state, Faults& targetFaults, const char* interfaceName,
                       std::string ownerLabel)
    : sharedState(std::move(state)), faults(targetFaults), kind(interfaceName), owner(std::move(ownerLabel))
{
    // Only the address is stored, as the derived part is not built yet. Serials rise with
    // creation, so the map lists objects oldest first.
    std::lock_guard lock(sharedState->objectsMutex);
    serial = sharedState->nextSerial++;
    sharedState->objects.emplace(serial, this);
}

ObjectBase::~ObjectBase()
{
    // This lock ends with the destructor's body, before the members go. That order is needed
    // because sharedState may be the last reference to the model that owns the mutex.
    std::lock_guard lock(sharedState->objectsMutex);
    sharedState->objects.erase(serial);
}

LPWSTR ObjectBase::Text(WStringView text, const char* method) const
{
    // Makes labels such as "GetId text of endpoint speakers", which is how an unfreed block shows
    // in OutstandingBlocks.
    return sharedState->AllocText(text, std::string(method) + " text of " + owner);
}

std::optional<Reply> ObjectBase::Enter(Method method)
{
    // Counts against the faults of the object's own target, so calls on one session do not advance
    // the scripts of another.
    return sharedState->Enter(faults, method);
}

void ObjectBase::CopyReplyValue(const PropertyValue& value, PROPVARIANT* out, Method method) const
{
    sharedState->CopyValue(value, out, std::string(Info(method).name) + " value of " + owner);
}

// Copies as many levels as both sides have: 2 levels into room for 6 write 2 and leave the other 4
// as they were. A value of another type writes nothing.
void WriteValue(const Value& value, FloatArray out)
{
    if (const auto* levels = std::get_if<std::vector<float>>(&value)) {
        const std::size_t count = std::min<std::size_t>(levels->size(), out.count);
        std::copy_n(levels->begin(), count, out.data);
    }
}

} // namespace coreaudio::detail
