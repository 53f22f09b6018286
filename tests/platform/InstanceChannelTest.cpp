// The channel over which a second start asks the running instance to show its window: real sockets in a
// runtime folder of the test's own.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <string>

#include "platform/InstanceChannel.h"
#include "support/TestSupport.h"

namespace halden::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kName[] = "channel";
// The asker's bound when a test expects its answer: only a broken channel ever meets it.
constexpr seconds kAnswerLimit{30};

class InstanceChannelTest : public ::testing::Test {
  protected:
    std::string SocketPath() const { return m_runtime.file(std::string(kName) + ".socket"); }

    // Blocks until a request waits on the channel, as the event loop's watch does.
    static void WaitForRequest(const InstanceChannel& channel) {
        pollfd readable{channel.descriptor(), POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, -1), 1);
    }

    test::TempDir m_runtime;
    test::EnvironmentScope m_environment{{}, {{"XDG_RUNTIME_DIR", m_runtime.path()}}};
};

TEST_F(InstanceChannelTest, ARequestIsTakenAndAnswered) {
    const auto channel = InstanceChannel::Listen(kName);
    ASSERT_NE(channel, nullptr);
    struct stat socket {};
    ASSERT_EQ(::stat(SocketPath().c_str(), &socket), 0);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_mode & 0777, 0600u);

    for (int round = 0; round < 2; ++round) {
        auto asked = std::async(std::launch::async, [] { return AskToShow(kName, kAnswerLimit); });
        WaitForRequest(*channel);
        EXPECT_TRUE(channel->TakeRequest());
        EXPECT_TRUE(asked.get()) << "round " << round;
    }
    EXPECT_FALSE(channel->TakeRequest()) << "no request waits";
}

TEST_F(InstanceChannelTest, NobodyToAskWhenNoInstanceListens) {
    EXPECT_FALSE(AskToShow(kName, kAnswerLimit));
    {
        const auto channel = InstanceChannel::Listen(kName);
        ASSERT_NE(channel, nullptr);
    }
    EXPECT_FALSE(std::filesystem::exists(SocketPath())) << "the socket stays behind its instance";
    EXPECT_FALSE(AskToShow(kName, kAnswerLimit));
}

TEST_F(InstanceChannelTest, AnUnansweredRequestEndsAtItsLimit) {
    const auto channel = InstanceChannel::Listen(kName);
    ASSERT_NE(channel, nullptr);
    EXPECT_FALSE(AskToShow(kName, milliseconds(50)));
}

// An instance that crashed left its socket: the next one listens in its place.
TEST_F(InstanceChannelTest, TheSocketOfACrashedInstanceIsReplaced) {
    const int leftover = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, SocketPath().c_str());
    ASSERT_EQ(::bind(leftover, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(leftover);
    EXPECT_FALSE(AskToShow(kName, kAnswerLimit)) << "nobody listens on a leftover";

    const auto channel = InstanceChannel::Listen(kName);
    ASSERT_NE(channel, nullptr);
    auto asked = std::async(std::launch::async, [] { return AskToShow(kName, kAnswerLimit); });
    WaitForRequest(*channel);
    EXPECT_TRUE(channel->TakeRequest());
    EXPECT_TRUE(asked.get());
}

// A socket address holds little more than 100 bytes of path; the runtime folder may be deeper than that.
TEST_F(InstanceChannelTest, ADeepRuntimeFolderCarriesRequestsToo) {
    const std::string deep = m_runtime.file(std::string(120, 'd'));
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    const test::EnvironmentScope deepRuntime({}, {{"XDG_RUNTIME_DIR", deep}});
    const auto channel = InstanceChannel::Listen(kName);
    ASSERT_NE(channel, nullptr);
    EXPECT_TRUE(std::filesystem::exists(deep + "/" + kName + ".socket"));
    auto asked = std::async(std::launch::async, [] { return AskToShow(kName, kAnswerLimit); });
    WaitForRequest(*channel);
    EXPECT_TRUE(channel->TakeRequest());
    EXPECT_TRUE(asked.get());
}

// Another user never gets an answer, even where the folder would let it through.
TEST_F(InstanceChannelTest, AnotherUsersRequestIsTurnedAway) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to ask as another user";
    }
    const auto channel = InstanceChannel::Listen(kName);
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(::chmod(m_runtime.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(SocketPath().c_str(), 0666), 0);

    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const std::string path = SocketPath();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Nobody's uid; the answer it reads (none: end of stream) goes back through the pipe.
        char reply = 'x';
        if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un to{};
            to.sun_family = AF_UNIX;
            std::strcpy(to.sun_path, path.c_str());
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
                char byte = 0;
                reply = ::read(fd, &byte, 1) == 0 ? 'e' : 'a';
            } else {
                reply = 'c';
            }
        }
        (void)!::write(answer[1], &reply, 1);
        ::_exit(0);
    }
    WaitForRequest(*channel);
    EXPECT_FALSE(channel->TakeRequest());
    char reply = 0;
    ASSERT_EQ(::read(answer[0], &reply, 1), 1);
    ::waitpid(child, nullptr, 0);
    ::close(answer[0]);
    ::close(answer[1]);
    EXPECT_EQ(reply, 'e') << "'a': answered, 'c': could not connect, 'x': could not change user";
}

}  // namespace
}  // namespace halden::platform
