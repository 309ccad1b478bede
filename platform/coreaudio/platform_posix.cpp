// The Core Audio layer on the Linux stand-in: its enumerator is a class of the stand-in's registry (which
// also carries platform::ReconnectAudioService and platform::ConnectAudioService to the source),
// CoTaskMemFree tells the stand-in's observer, and the stand-in counts apartment entries and exits.
#include "platform/coreaudio/model.h"
#include "platform/coreaudio/objects.h"
#include "platform/posix/com_registry.h"

namespace coreaudio::detail {

namespace {

class PosixEnumeratorClass final : public EnumeratorClass
{
public:
    explicit PosixEnumeratorClass(const std::weak_ptr<Model>& weak)
    {
        posix::RegisterClass(
            CLSID_MMDeviceEnumerator,
            [weak](REFIID riid, void** out) -> HRESULT {
                const auto locked = weak.lock();
                return locked ? CreateEnumerator(locked, riid, out) : REGDB_E_CLASSNOTREG;
            },
            [weak] {
                if (const auto locked = weak.lock(); locked && locked->source)
                    locked->source->Reconnect();
            },
            [weak] {
                if (const auto locked = weak.lock(); locked && locked->source)
                    locked->source->Connect();
            });
    }
    ~PosixEnumeratorClass() override { posix::UnregisterClass(CLSID_MMDeviceEnumerator); }
};

} // namespace

std::unique_ptr<EnumeratorClass> RegisterEnumeratorClass(std::weak_ptr<Model> state)
{
    return std::make_unique<PosixEnumeratorClass>(state);
}

void ObserveTaskMemFree(void (*observer)(void* block))
{
    posix::SetTaskMemFreeObserver(observer);
}

bool LeftApartment() noexcept
{
    return posix::LeftApartment();
}

std::optional<long> CountOpenApartmentEntries() noexcept
{
    return posix::OpenApartmentEntries();
}

} // namespace coreaudio::detail
