// The floor for our window's start-up with its audio work: one libpulse connection, one list of the sink
// inputs, each stream's process name from /proc (the file name of its exe link), then the bare window
// (bare_window.h) with one row per distinct name. Nothing is checked or subscribed; a stream without a
// readable process is left out.
#include "bench/bare_window.h"

#include <pulse/pulseaudio.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <set>
#include <string>

namespace {

std::string ProcessName(const char* pid)
{
    if (pid == nullptr)
        return {};
    char target[PATH_MAX];
    const ssize_t length = ::readlink((std::string("/proc/") + pid + "/exe").c_str(), target, sizeof target);
    if (length <= 0)
        return {};
    const std::string path(target, static_cast<std::size_t>(length));
    return path.substr(path.rfind('/') + 1);
}

// The distinct process names of the server's streams; empty when the server cannot be reached.
std::set<std::string> ListNames()
{
    std::set<std::string> names;
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "lister-floor");
    bool done = pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0;
    while (!done && pa_context_get_state(context) != PA_CONTEXT_READY) {
        done =
            !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) || pa_mainloop_iterate(loop, 1, nullptr) < 0;
    }
    struct Listing
    {
        std::set<std::string>* names;
        bool done;
    } listing{&names, done};
    if (!done) {
        pa_operation_unref(pa_context_get_sink_input_info_list(
            context,
            [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                auto& l = *static_cast<Listing*>(data);
                if (info != nullptr) {
                    const std::string name =
                        ProcessName(pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID));
                    if (!name.empty())
                        l.names->insert(name);
                }
                if (eol != 0)
                    l.done = true;
            },
            &listing));
    }
    while (!listing.done && pa_mainloop_iterate(loop, 1, nullptr) >= 0) {
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return names;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList rows;
    for (const std::string& name : ListNames())
        rows.append(QString::fromStdString(name));
    return bench::RunBareWindow(argc, argv, rows);
}
