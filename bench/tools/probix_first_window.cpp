// probix_first_window: the program's window started as `probix` starts it
// (the simulated engine, a settings file of its own), ended as soon as the
// window has been painted for the first time.
//
//   probix_first_window START_NS SETTINGS_FILE
//
// Prints the milliseconds from START_NS (CLOCK_MONOTONIC in nanoseconds,
// read by whoever started this process just before it did) to the end of
// the first paint of the main window, then ends at once. Links what `probix`
// links, so that loading the shared libraries counts as it does there. For
// BM_StartToFirstWindow (bench_images.cpp); run it with
// QT_QPA_PLATFORM=offscreen.
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "run/AppOptions.h"
#include "run/Probix.h"

namespace {

long long g_startNs = 0;

long long NowNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Waits for the first paint event of a window; once that event has been
// handled (and the window's picture flushed), reports and ends.
class FirstPaint : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!seen_ && event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->isWindow()) {
            seen_ = true;
            QTimer::singleShot(0, [] {
                std::printf("%.3f\n", double(NowNs() - g_startNs) / 1e6);
                std::fflush(stdout);
                _exit(0);
            });
        }
        return false;
    }

private:
    bool seen_ = false;
};

void WatchForFirstPaint() { QCoreApplication::instance()->installEventFilter(new FirstPaint(QCoreApplication::instance())); }
Q_COREAPP_STARTUP_FUNCTION(WatchForFirstPaint)

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: probix_first_window START_NS SETTINGS_FILE\n");
        return 1;
    }
    g_startNs = std::strtoll(argv[1], nullptr, 10);
    AppOptions options;
    options.settingsFile = argv[2];
    CProbix(options).InitInstance(argv[0]);
    std::fprintf(stderr, "probix_first_window: the window was never painted\n");
    return 1;
}
