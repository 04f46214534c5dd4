#include "tests/support/IcecastServer.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace testsupport {

namespace {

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

// What `command` writes on its standard output.
std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
    }
    return output;
}

}  // namespace

bool installed(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

IcecastServer::IcecastServer() : port_(freeLoopbackPort()) {
    char folder[] = "/tmp/ostra-icecast-XXXXXX";
    folder_ = ::mkdtemp(folder) ? folder : "";
    // The server drops its privileges to `nobody`, which must be able to write its logs.
    ::chmod(folder_.c_str(), 0777);
}

IcecastServer::~IcecastServer() {
    // `timeout` hands the signal on to the program it runs.
    for (const pid_t pid : {source_, server_}) {
        if (pid > 0) ::kill(pid, SIGTERM);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

bool IcecastServer::start(const std::string& audio, const std::string& mount,
                          const std::string& format, const std::string& contentType) {
    mount_ = mount;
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
    source_ = inBackground(
        "ffmpeg -nostdin -loglevel error -re -stream_loop -1 -i " + audio +
        " -c copy -content_type " + contentType + " -ice_name 'Ostra Icecast Test' -f " + format +
        " icecast://source:source-pw@127.0.0.1:" + std::to_string(port_) + mount);
    const std::string listed = mount.substr(1);
    return waitFor([&] { return run(curl("/status-json.xsl")).find(listed) != std::string::npos; });
}

bool IcecastServer::setTitle(const std::string& title) {
    std::string song;
    for (char c : title) song += c == ' ' ? std::string("%20") : std::string(1, c);
    return run(curl("/admin/metadata?mount=" + mount_ + "&mode=updinfo&song=" + song, true))
               .find("successful") != std::string::npos;
}

std::string IcecastServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + mount_;
}

std::string IcecastServer::log() const {
    std::ifstream in(folder_ / "error.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

pid_t IcecastServer::inBackground(const std::string& command) const {
    const std::string pid = run("cd " + folder_.string() + " && { timeout 100 " + command +
                                " >/dev/null 2>&1 & echo $!; }");
    return static_cast<pid_t>(std::atol(pid.c_str()));
}

std::string IcecastServer::curl(const std::string& path, bool admin) const {
    return std::string("curl -s --max-time 2 ") + (admin ? "-u admin:admin-pw " : "") +
           "'http://127.0.0.1:" + std::to_string(port_) + path + "'";
}

bool IcecastServer::waitFor(const std::function<bool()>& done) {
    // Polling another process, which gives no signal when it is ready.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace testsupport
