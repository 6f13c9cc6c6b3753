// test_tcp.cpp - the server connection against loopback servers: connect loop, host lookup, send, receive chain.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "mp_log.h"
#include "mp_tags.h"
#include "loopback.h"
#include "mp_tcp.h"
#include "scratch.h"
#include "vp.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* const kTag = "TCP[Test]:";
const char* const kLog = VP_PLUGINS "tcp.log";

// Channel 0 starts once per process, so every test publishes into one uniquely named block.
const std::string& block_name() {
    static const std::string name = unique_block_name("Vistrel_tcp");
    return name;
}

class BlockEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        vp_net_start();
        CommsStart(0, 1, block_name().c_str(), MP_BLOCK_SIZE);
    }
    void TearDown() override { vp_shm_unlink(block_name().c_str()); }
};
[[maybe_unused]] ::testing::Environment* const block_environment =
    ::testing::AddGlobalTestEnvironment(new BlockEnvironment);

// The status line as a reader of the block sees it.
std::string published_status() {
    vp_shm shm = VP_NO_SHM;
    void* view = nullptr;
    if (vp_shm_open(block_name().c_str(), MP_BLOCK_SIZE, &shm) != 0) return "<no block>";
    if (vp_shm_map(shm, MP_BLOCK_SIZE, 1, &view) != 0) {
        vp_shm_close(shm);
        return "<no view>";
    }
    const char* status = static_cast<const char*>(view) + offsetof(MP_TagEntry, string);
    std::string text(status, strnlen(status, 257));
    vp_shm_unmap(view, MP_BLOCK_SIZE);
    vp_shm_close(shm);
    return text;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// Sends all of data from a server socket.
bool send_all(vp_socket s, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        int n = vp_send(s, data.data() + sent, (int)(data.size() - sent));
        if (n <= 0) return false;
        sent += (size_t)n;
    }
    return true;
}

// Reads from a server socket until want bytes came, the peer closed, or ms passed in silence.
std::string recv_upto(vp_socket s, size_t want, int ms) {
    std::string got;
    char chunk[65536];
    while (got.size() < want && vp_wait_readable(s, ms) == 1) {
        int n = vp_recv(s, chunk, sizeof chunk);
        if (n <= 0) break;
        got.append(chunk, (size_t)n);
    }
    return got;
}

// Accepts one connection, waiting at most ms for it.
vp_socket accept_within(vp_socket listener, int ms) {
    if (vp_wait_readable(listener, ms) != 1) return VP_INVALID_SOCKET;
    return vp_accept(listener);
}

// The conversation that TCP_Start hands each connection to; every test sets its own.
int (*conversation)(const char* tag) = nullptr;

}  // namespace

int MP_Process_incoming(const char* tag) {
    MP_TRACE("MP_Process_incoming");
    return conversation != nullptr ? conversation(tag) : 0;
}

namespace {

// A fresh working directory with the log open at debug level 3 and no connection.
class TcpTest : public ::testing::Test {
protected:
    void SetUp() override {
        MP_log_reset();
        snprintf(MP_Global_LogPath, sizeof MP_Global_LogPath, "%s", kLog);
        MP_Global_Debug = 3;
        MP_open_log();
        MP_Global_Connected = 0;
        MP_Global_Socket = VP_INVALID_SOCKET;
        conversation = nullptr;
    }
    void TearDown() override { MP_close_log(); }
    std::string log() { return read_file(kLog); }
    // Where the next connection attempt goes.
    void aim_at(const char* host, int port) {
        snprintf(MP_Global_IPAddress, sizeof MP_Global_IPAddress, "%s", host);
        MP_Global_Port = port;
    }

    ScratchDir dir_;
};

// A loopback connection whose client end is the current connection of the library.
class Connected : public TcpTest {
protected:
    void SetUp() override {
        TcpTest::SetUp();
        int port = 0;
        listener_ = vp_listen_loopback(0, &port);
        ASSERT_NE(listener_, VP_INVALID_SOCKET);
        client_ = vp_tcp_socket();
        ASSERT_EQ(vp_connect(client_, vp_inet_addr("127.0.0.1"), port), 0);
        server_ = accept_within(listener_, 5000);
        ASSERT_NE(server_, VP_INVALID_SOCKET);
        MP_Global_Socket = client_;
        MP_Global_Connected = 1;
    }
    void TearDown() override {
        for (vp_socket s : {server_, client_, listener_})
            if (s != VP_INVALID_SOCKET) vp_close_socket(s);
        MP_Global_Socket = VP_INVALID_SOCKET;
        MP_Global_Connected = 0;
        TcpTest::TearDown();
    }
    void close_server() {
        vp_close_socket(server_);
        server_ = VP_INVALID_SOCKET;
    }

    vp_socket listener_ = VP_INVALID_SOCKET;
    vp_socket client_ = VP_INVALID_SOCKET;
    vp_socket server_ = VP_INVALID_SOCKET;
};

// ---------------------------------------------------------------------------------------------
// Host names.

TEST_F(TcpTest, DottedAddressIsNotLookedUp) {
    char host[28] = "192.168.1.20";
    Ttcp_converthostname(kTag, host);
    EXPECT_STREQ(host, "192.168.1.20");
    EXPECT_EQ(log().find("IP Address"), std::string::npos);
}

TEST_F(TcpTest, NameWithoutDotIsReplacedByItsAddress) {
    char host[28] = "localhost";
    Ttcp_converthostname(kTag, host);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_NE(log().find(std::string(kTag) + " \tIP Address #1: 127.0.0.1"), std::string::npos) << log();
}

TEST_F(TcpTest, NameWithDotsIsLookedUpAndKeptWhenUnknown) {
    char host[28] = "no-such-host.invalid";
    Ttcp_converthostname(kTag, host);
    EXPECT_STREQ(host, "no-such-host.invalid");
    EXPECT_NE(log().find(std::string("**Error**") + kTag + " gethostbyname Failed: "), std::string::npos) << log();
}

// ---------------------------------------------------------------------------------------------
// Connection attempts.

TEST_F(TcpTest, RefusedConnectShowsInTheStatusOnly) {
    int port = closed_loopback_port();
    aim_at("127.0.0.1", port);
    static int calls;
    calls = 0;
    conversation = [](const char*) { return ++calls; };

    EXPECT_EQ(TCP_Attempt(kTag), 0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(MP_Global_Connected, 0);
    EXPECT_EQ(MP_Global_Socket, VP_INVALID_SOCKET);
    EXPECT_EQ(published_status(), "Connect Failed: Error at connect(): 10061");
    std::string text = log();
    EXPECT_NE(text.find("Connecting......  at 127.0.0.1/" + std::to_string(port)), std::string::npos) << text;
    EXPECT_EQ(text.find("**Error**"), std::string::npos) << text;
}

TEST_F(TcpTest, ConnectHandsTheLiveConnectionToTheConversationAndClosesIt) {
    LoopbackListener listener;
    ASSERT_NE(listener.socket(), VP_INVALID_SOCKET);
    aim_at("127.0.0.1", listener.port());
    // What the conversation saw while it ran.
    static int seen_connected;
    static bool seen_socket;
    static std::string seen_tag, seen_status;
    conversation = [](const char* tag) {
        seen_connected = MP_Global_Connected;
        seen_socket = MP_Global_Socket != VP_INVALID_SOCKET;
        seen_tag = tag;
        seen_status = published_status();
        return MP_Send("ping");
    };

    EXPECT_EQ(TCP_Attempt(kTag), 1);
    EXPECT_EQ(seen_connected, 1);
    EXPECT_TRUE(seen_socket);
    EXPECT_EQ(seen_tag, kTag);
    EXPECT_EQ(seen_status, "Connecting.....");
    EXPECT_EQ(MP_Global_Connected, 0);
    EXPECT_EQ(MP_Global_Socket, VP_INVALID_SOCKET);
    EXPECT_NE(log().find(std::string(kTag) + " Connection Established"), std::string::npos);

    // The server got the conversation's text and then the close.
    vp_socket server = accept_within(listener.socket(), 5000);
    ASSERT_NE(server, VP_INVALID_SOCKET);
    EXPECT_EQ(recv_upto(server, 1000, 5000), "ping");
    vp_close_socket(server);
}

TEST_F(TcpTest, UnknownNameFailsTheConnect) {
    aim_at("no-such-host.invalid", closed_loopback_port());
    EXPECT_EQ(TCP_Attempt(kTag), 0);
    EXPECT_STREQ(MP_Global_IPAddress, "no-such-host.invalid");
    EXPECT_EQ(published_status().rfind("Connect Failed: Error at connect(): ", 0), 0u) << published_status();
    EXPECT_NE(log().find("gethostbyname Failed: "), std::string::npos);
}

// TCP_Start never returns: it runs on a thread of its own against a server that takes two
// connections. The first conversation ends at once; the second one keeps the thread for good,
// so that it leaves the process state alone once this test is over.
std::atomic<int> loop_calls{0};
std::atomic<long long> first_end_ms{0};
std::atomic<bool> loop_parked{false};

long long now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

TEST_F(TcpTest, StartLooksUpOnceAndPausesAfterEveryAttempt) {
    LoopbackListener listener;
    ASSERT_NE(listener.socket(), VP_INVALID_SOCKET);
    aim_at("localhost", listener.port());
    // The pause in force, shortened from 5 s; the loop runs on in its thread to the process's end.
    MP_Global_Limits.reconnect_pause_ms = 1000;
    conversation = [](const char*) {
        if (++loop_calls == 1) {
            first_end_ms = now_ms();
            return 0;
        }
        loop_parked = true;
        for (;;) vp_sleep_ms(1000);
    };
    std::thread(TCP_Start, "TCP[Loop]:").detach();

    vp_socket first = accept_within(listener.socket(), 5000);
    ASSERT_NE(first, VP_INVALID_SOCKET);
    vp_socket second = accept_within(listener.socket(), 15000);
    ASSERT_NE(second, VP_INVALID_SOCKET);
    long long accepted_ms = now_ms();
    ASSERT_TRUE(wait_until([] { return loop_parked.load(); }, 5000));
    EXPECT_GE(accepted_ms - first_end_ms.load(), 900);

    EXPECT_STREQ(MP_Global_IPAddress, "127.0.0.1");
    EXPECT_EQ(count_of(log(), "\tIP Address #1: 127.0.0.1"), 1u) << log();
    EXPECT_EQ(count_of(log(), "TCP[Loop]: Connection Established"), 2u);
    vp_close_socket(first);
    vp_close_socket(second);
}

// ---------------------------------------------------------------------------------------------
// Sending.

TEST_F(Connected, SendWhileNotConnectedSendsAndLogsNothing) {
    MP_Global_Connected = 0;
    EXPECT_EQ(MP_Send("GET / HTTP/1.1\r\n\r\n"), 0);
    EXPECT_EQ(log().find("MP_Send"), std::string::npos);
    EXPECT_EQ(vp_wait_readable(server_, 200), 0);
}

TEST_F(Connected, SendLogsTheTextThenItsOneLineCopy) {
    const std::string request = "GET /x HTTP/1.1\r\nHost: h\r\n\r\n";
    EXPECT_EQ(MP_Send(request.c_str()), (int)request.size());
    EXPECT_EQ(recv_upto(server_, request.size(), 5000), request);
    std::string text = log();
    EXPECT_EQ(count_of(text, "MP_Send: GET /x HTTP/1.1\r"), 2u);
    EXPECT_NE(text.find("MP_Send: GET /x HTTP/1.1\r Host: h\r \r "), std::string::npos);
}

TEST_F(Connected, SendDeliversALongTextWhole) {
    MP_Global_Debug = 0;  // keeps the 4 MiB text off the console
    std::string big(4 * 1024 * 1024, 'a');
    for (size_t i = 0; i < big.size(); i += 997) big[i] = (char)('A' + i % 26);
    std::string got;
    std::thread reader([&] { got = recv_upto(server_, big.size(), 10000); });
    int sent = MP_Send(big.c_str());
    reader.join();
    EXPECT_EQ(sent, (int)big.size());
    EXPECT_TRUE(got == big) << got.size() << " of " << big.size() << " bytes arrived";
}

// A send that fails gives the connection up: the conversation sees the flag cleared and finds
// the status that says why, to publish it with its table; the send publishes nothing itself, so
// that a table is never published in the middle of its conversation's work.
TEST_F(Connected, FailedSendGivesTheConnectionUpWithAStatus) {
    std::string before = published_status();
    close_server();
    EXPECT_TRUE(wait_until([] { return MP_Send("x\r\n") == -1; }, 5000));
    EXPECT_EQ(MP_Global_Connected, 0);
    EXPECT_NE(log().find("**Error**MP_Send failed: Unable to send to server: "), std::string::npos);
    EXPECT_EQ(std::string(MP_Send_failure()).rfind("MP_Send Failed: Error at send(): ", 0), 0u) << MP_Send_failure();
    EXPECT_EQ(published_status(), before);
    EXPECT_EQ(MP_Send("y\r\n"), 0) << "nothing more is sent on a connection given up";
}

// A server that stops reading fills every buffer on the way; the send then waits only as long
// as the limit allows, instead of for good.
TEST_F(Connected, SendToAServerThatStopsReadingEndsAtTheLimit) {
    MP_Global_Debug = 0;  // keeps the text off the console
    MP_Global_Limits.send_ms = 300;
    ASSERT_EQ(vp_set_send_timeout(client_, 300), 0);
    std::string big(32 * 1024 * 1024, 's');
    std::atomic<int> result{1};
    std::thread sender([&] { result = MP_Send(big.c_str()); });
    bool ended = wait_until([&] { return result.load() != 1; }, 20000);
    if (!ended) close_server();  // unblocks a send that would wait for good
    sender.join();
    MP_Global_Limits.send_ms = MP_SEND_LIMIT_MS;
    ASSERT_TRUE(ended) << "the send waited beyond its limit";
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(MP_Global_Connected, 0);
    EXPECT_STREQ(MP_Send_failure(), "MP_Send Failed: Error at send(): 10060");
    EXPECT_NE(log().find("**Error**MP_Send failed: Unable to send to server: 10060"), std::string::npos);
    EXPECT_NE(log().find("The server took nothing for 300 ms; the connection is given up"), std::string::npos);
}

// What a bridge sends carries its credentials (the Basic authorization, the identify
// message). At debug level 0 an error writes out the held-back lines: the sent text is not
// among them, only that something was sent.
TEST_F(Connected, SentTextIsNotKeptForTheErrorsBelowDebugLevel3) {
    MP_Global_Debug = 0;
    const std::string request = "GET /x HTTP/1.1\r\nAuthorization: Basic dmlld2VyOlNlc2FtZTQy\r\n\r\n";
    testing::internal::CaptureStdout();
    EXPECT_EQ(MP_Send(request.c_str()), (int)request.size());
    EXPECT_EQ(recv_upto(server_, request.size(), 5000), request);
    MP_errlog(kTag, "after the send");
    std::string text = log() + testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(text, " MP_Send: "), 2u) << text;
    EXPECT_EQ(text.find("dmlld2VyOlNlc2FtZTQy"), std::string::npos) << text;
    EXPECT_EQ(text.find("GET /x"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------------------------
// Receiving.

// A message that fills the reads exactly is handed on as soon as it is here: nothing more is
// coming, and a receive that waited for more would hold it until the server next speaks. What
// the server sends later comes with the next call.
TEST_F(Connected, MessageFillingWholeReadsIsHandedOnAtOnce) {
    static char buffer[65537];
    for (size_t size : {4096u, 8192u, 65536u}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(send_all(server_, std::string(size, 'a')));
        // However the bytes happen to arrive, every call returns with what has come, and
        // together the calls return the message, with nothing more sent by the server. A call
        // that has not returned after half a second is waiting for more: the server then says
        // something, which such a call takes into the message, however short its wait.
        std::string got;
        bool spoke = false;
        while (got.size() < size) {
            std::atomic<int> n{-2};
            std::thread receiver([&] { n = MP_recv(kTag, buffer, 65536); });
            if (!wait_until([&] { return n.load() != -2; }, 500)) {
                spoke = true;
                send_all(server_, "late");
            }
            bool returned = wait_until([&] { return n.load() != -2; }, 5000);
            if (!returned) send_all(server_, "unblock");
            receiver.join();
            ASSERT_TRUE(returned) << "the receive waited for bytes that were not coming, after "
                                  << got.size() << " bytes";
            ASSERT_GT(n.load(), 0);
            got.append(buffer, static_cast<size_t>(n.load()));
        }
        EXPECT_EQ(got, std::string(size, 'a')) << "the receive waited for more than had come";
        // What the server said comes with the next call.
        if (spoke && vp_wait_readable(client_, 2000) == 1) {
            EXPECT_EQ(MP_recv(kTag, buffer, 65536), 4);
        }
    }
    ASSERT_TRUE(send_all(server_, std::string(100, 'b')));
    EXPECT_EQ(MP_recv(kTag, buffer, 65536), 100);
    EXPECT_EQ(std::string(buffer), std::string(100, 'b'));
}

TEST_F(Connected, MultipleOfChunkEndsAtTheCloseWhichShowsNextTime) {
    ASSERT_TRUE(send_all(server_, std::string(8192, 'c')));
    close_server();
    static char buffer[65537];
    EXPECT_EQ(MP_recv(kTag, buffer, 65536), 8192);
    EXPECT_EQ(strlen(buffer), 8192u);
    EXPECT_EQ(MP_recv(kTag, buffer, 65536), 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_NE(log().find(std::string(kTag) + " MP_Recv:0 bytes recvd"), std::string::npos);
}

TEST_F(Connected, MessageOfFiveThousandBytesComesInOneCall) {
    std::string message(5000, 'm');
    message[4095] = 'X';
    message[4999] = 'Z';
    ASSERT_TRUE(send_all(server_, message));
    static char buffer[65537];
    memset(buffer, 'q', sizeof buffer);
    EXPECT_EQ(MP_recv(kTag, buffer, 65536), 5000);
    EXPECT_EQ(std::string(buffer), message);
    EXPECT_EQ(buffer[65536], '\0');
    EXPECT_NE(log().find(std::string(kTag) + " MP_Recv:5000 bytes recvd"), std::string::npos);
}

TEST_F(Connected, OverrunningServerNeverWritesPastCapacity) {
    std::string message;
    for (int i = 0; i < 10000; i++) message += (char)('a' + i % 26);
    ASSERT_TRUE(send_all(server_, message));
    for (int capacity : {100, 4096, 5000}) {
        SCOPED_TRACE(capacity);
        static char buffer[6000];
        memset(buffer, 0x5A, sizeof buffer);
        int n = MP_recv(kTag, buffer, capacity);
        EXPECT_EQ(n, capacity);
        EXPECT_EQ(buffer[capacity], '\0');
        EXPECT_EQ(buffer[capacity + 1], 0x5A) << "guard byte behind the terminator";
        EXPECT_EQ(std::string(buffer, (size_t)capacity), message.substr(0, (size_t)capacity));
        message.erase(0, (size_t)capacity);
    }
    // What lay beyond the capacities is still there for the next receive.
    static char rest[65537];
    EXPECT_EQ(MP_recv(kTag, rest, 65536), (int)message.size());
    EXPECT_EQ(std::string(rest), message);
}

TEST_F(Connected, NoRoomReadsAndWritesNothing) {
    ASSERT_TRUE(send_all(server_, "pending"));
    char buffer[16];
    memset(buffer, 0x5A, sizeof buffer);
    EXPECT_EQ(MP_recv(kTag, buffer, 0), -1);
    EXPECT_EQ(MP_recv(kTag, buffer, -5), -1);
    for (char c : buffer) EXPECT_EQ(c, 0x5A);
    EXPECT_EQ(count_of(log(), std::string("**Error**") + kTag + " MP_recv: no room to receive into"), 2u);
    EXPECT_EQ(MP_recv(kTag, buffer, 15), 7);
    EXPECT_STREQ(buffer, "pending");
}

// The received text comes from the server: its level-3 line shows control bytes, C1 controls
// (raw and in UTF-8) and line ends escaped, so that it stays one line and moves no cursor; a
// long text is written whole. The buffer keeps the bytes as they came.
TEST_F(Connected, ReceivedTextIsLoggedEscapedOnOneLine) {
    auto line_ending = [](const std::string& tail) {
        for (const std::string& line : read_lines(kLog))
            if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        return false;
    };
    const std::string hostile = std::string("{\"a\":1}\r\n12:00:00.000 **Error**forged\x1b]0;t\x07\x9b") +
                                "31m\xc2\x9b" "2J\xc2\xa0\x7f|" + std::string(1, '\0') + "|\t";
    ASSERT_TRUE(send_all(server_, hostile));
    static char buffer[65537];
    ASSERT_EQ(MP_recv(kTag, buffer, 65536), (int)hostile.size());
    EXPECT_EQ(std::string(buffer, hostile.size()), hostile);
    EXPECT_TRUE(line_ending(std::string(kTag) + " {\"a\":1}\\r\\n12:00:00.000 **Error**forged\\x1b]0;t\\x07\\x9b"
                            "31m\\xc2\\x9b2J\xc2\xa0\\x7f|\\x00|\\t"))
        << log();
    EXPECT_EQ(count_of(log(), "**Error**forged"), 1u);

    // 5,000 escape bytes: 20,000 characters written whole, of which the ring keeps what fits.
    std::string escapes(5000, '\x1b');
    escapes.back() = 'Z';
    ASSERT_TRUE(send_all(server_, escapes));
    std::string got;
    while (got.size() < escapes.size()) {
        int n = MP_recv(kTag, buffer, 65536);
        ASSERT_GT(n, 0);
        got.append(buffer, (size_t)n);
    }
    EXPECT_EQ(got, escapes);
    std::string shown;
    for (int i = 0; i < 4999; i++) shown += "\\x1b";
    EXPECT_TRUE(line_ending(std::string(kTag) + " " + shown + "Z"));
    int unsafe = 0;
    for (const std::string& line : read_lines(kLog))
        for (char c : line) {
            unsigned char u = (unsigned char)c;
            unsafe += u < 0x20 || u == 0x7f || (u >= 0x80 && u <= 0x9f);
        }
    EXPECT_EQ(unsafe, 0);
}

}  // namespace
