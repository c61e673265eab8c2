// panel_sim_main.cpp: panel-sim [--root DIR] <command...>: sends one command to the simulated
// board's control socket (<root>/ramdisk/sim.sock) and prints the answer. Exit status 0 on "ok",
// 1 on "error: ..." or when the socket cannot be reached.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Joins the command words into one line, quoting where needed, sends it over a Unix stream socket
// and copies the answer to standard output until a status line settles the exit code. The socket
// stays open until the process ends.
static std::string quote_word(const std::string &w)
{
    // An empty word must be quoted too, or it would vanish from the line.
    if (!w.empty() && w.find_first_of(" \t\"\\") == std::string::npos) return w;
    std::string q = "\"";
    for (char c : w) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

int main(int argc, char **argv)
{
    std::string root = "./var/panel-root";
    int i = 1;
    // Accepted only as the first argument and with a directory after it; otherwise it is sent as
    // part of the command.
    if (i + 1 < argc && std::strcmp(argv[i], "--root") == 0) {
        root = argv[i + 1];
        i += 2;
    }
    if (i >= argc) {
        fprintf(stderr, "usage: panel-sim [--root DIR] <command...>   (panel-sim help lists the commands)\n");
        return 1;
    }
    std::string line;
    for (; i < argc; i++) {
        if (!line.empty()) line += ' ';
        line += quote_word(argv[i]);
    }
    line += "\n";
    std::string path = root + "/ramdisk/sim.sock";
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    // An equal size is refused as well, since the copy below includes the terminator.
    if (path.size() >= sizeof(a.sun_path)) {
        fprintf(stderr, "panel-sim: socket path too long: %s\n", path.c_str());
        return 1;
    }
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)) < 0) {
        fprintf(stderr, "panel-sim: cannot reach %s (is the panel running?)\n", path.c_str());
        return 1;
    }
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the program without a message.
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        fprintf(stderr, "panel-sim: send failed\n");
        return 1;
    }
    std::string buf;
    char chunk[4096];
    for (;;) {
        // One read may bring several lines or part of one, so whole lines are taken out and the
        // remainder waits in buf for more.
        size_t nl;
        while ((nl = buf.find('\n')) != std::string::npos) {
            std::string l = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            printf("%s\n", l.c_str());
            if (l == "ok") return 0;
            if (l.rfind("error", 0) == 0) return 1;
        }
        ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n <= 0) break;
        buf.append(chunk, static_cast<size_t>(n));
    }
    fprintf(stderr, "panel-sim: connection closed before the answer ended\n");
    return 1;
}
