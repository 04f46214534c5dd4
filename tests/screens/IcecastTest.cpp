// The live screen against a real Icecast server (Debian's icecast2, started here on loopback
// and run as an unprivileged user), fed by ffmpeg as its source client: the title set through
// the server's admin interface while the app listens reaches the screen.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "ScreensTestSupport.h"
#include "screens/AudioPlayerViewController.h"
#include "streaming/AudioStreamer.h"

namespace {

bool installed(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// An output line of `command`, trimmed.
std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    return output;
}

// icecast2 and its ffmpeg source, both bounded by `timeout` so that nothing outlives the test.
class Icecast {
public:
    Icecast() : port_(freeLoopbackPort()) {
        char folder[] = "/tmp/ostra-icecast-XXXXXX";
        folder_ = ::mkdtemp(folder) ? folder : "";
        // The server drops its privileges to `nobody`, which must be able to write its logs.
        ::chmod(folder_.c_str(), 0777);
    }
    ~Icecast() {
        // `timeout` hands the signal on to the program it runs.
        for (const pid_t pid : {source_, server_}) {
            if (pid > 0) ::kill(pid, SIGTERM);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    bool start(const std::string& audio) {
        const bool root = ::getuid() == 0;
        std::ofstream(folder_ / "icecast.xml")
            << "<icecast><limits><sources>1</sources><clients>8</clients></limits>"
               "<authentication><source-password>source-pw</source-password>"
               "<admin-user>admin</admin-user><admin-password>admin-pw</admin-password>"
               "</authentication><hostname>127.0.0.1</hostname>"
               "<listen-socket><port>"
            << port_
            << "</port><bind-address>127.0.0.1</bind-address></listen-socket>"
               "<fileserve>0</fileserve><paths><basedir>"
            << folder_.string() << "</basedir><logdir>" << folder_.string()
            << "</logdir><webroot>/usr/share/icecast2/web</webroot>"
               "<adminroot>/usr/share/icecast2/admin</adminroot></paths>"
               "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
               "<loglevel>2</loglevel></logging><security><chroot>0</chroot>"
            << (root ? "<changeowner><user>nobody</user><group>nogroup</group></changeowner>" : "")
            << "</security></icecast>";
        server_ = inBackground("icecast2 -c " + (folder_ / "icecast.xml").string());
        if (!waitFor([&] { return !run(curl("/status-json.xsl")).empty(); })) return false;
        // The source: the fixture in a loop at its own pace.
        source_ = inBackground("ffmpeg -nostdin -loglevel error -re -stream_loop -1 -i " + audio +
                               " -c copy -content_type audio/mpeg -ice_name 'Ostra Icecast Test'"
                               " -f mp3 icecast://source:source-pw@127.0.0.1:" +
                               std::to_string(port_) + "/live.mp3");
        return waitFor(
            [&] { return run(curl("/status-json.xsl")).find("live.mp3") != std::string::npos; });
    }

    bool setTitle(const std::string& title) {
        std::string song;
        for (char c : title) song += c == ' ' ? std::string("%20") : std::string(1, c);
        return run(curl("/admin/metadata?mount=/live.mp3&mode=updinfo&song=" + song, true))
                   .find("successful") != std::string::npos;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/live.mp3"; }
    std::string log() const {
        std::ifstream in(folder_ / "error.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    // Starts `command` in the folder, bounded in time; its `timeout` process's id.
    pid_t inBackground(const std::string& command) const {
        const std::string pid = run("cd " + folder_.string() + " && { timeout 100 " + command +
                                    " >/dev/null 2>&1 & echo $!; }");
        return static_cast<pid_t>(std::atol(pid.c_str()));
    }
    std::string curl(const std::string& path, bool admin = false) const {
        return std::string("curl -s --max-time 2 ") + (admin ? "-u admin:admin-pw " : "") +
               "'http://127.0.0.1:" + std::to_string(port_) + path + "'";
    }
    static bool waitFor(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    const uint16_t port_;
    std::filesystem::path folder_;
    pid_t server_ = 0;
    pid_t source_ = 0;
};

class IcecastTest : public screentest::ScreenTest {
protected:
    void TearDown() override {
        screen.reset();
        ScreenTest::TearDown();
    }
    std::string nowPlaying() const { return screen->nowPlayingLabel()->text().value_or(""); }

    std::unique_ptr<AudioPlayerViewController> screen;
};

TEST_F(IcecastTest, ATitleSetWhileListeningReachesTheLiveScreen) {
    if (!installed("icecast2") || !installed("ffmpeg"))
        GTEST_SKIP() << "icecast2 or ffmpeg missing";
    Icecast icecast;
    ASSERT_TRUE(icecast.start(screentest::fixturePath("cbr128-noxing.mp3"))) << icecast.log();
    ASSERT_TRUE(icecast.setTitle("Harbour Song"));

    delegate->setSongURL(icecast.url());
    screen = std::make_unique<AudioPlayerViewController>(addresses());
    screen->beginAppearanceTransition(true, false);
    screen->endAppearanceTransition();
    advance(0.5);
    ASSERT_TRUE(runUntil([&] { return screen->streamer() && screen->streamer()->isPlaying(); }, 20))
        << icecast.log();
    EXPECT_EQ(screen->streamer()->stationName(), "Ostra Icecast Test");
    ASSERT_TRUE(runUntil([&] { return nowPlaying() == "Ostra Icecast Test: Harbour Song"; }, 10))
        << nowPlaying();

    // A new title while the app listens: Icecast sends it at the next metadata boundary.
    ASSERT_TRUE(icecast.setTitle("Evening News"));
    EXPECT_TRUE(runUntil([&] { return nowPlaying() == "Ostra Icecast Test: Evening News"; }, 10))
        << nowPlaying();
    EXPECT_EQ(screen->streamer()->errorCode(), AS_NO_ERROR);
    EXPECT_EQ(alerts->count(), 0u);
}

}  // namespace
