// Loading a connection's model object: every message, where it points, and what is stored.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "connection/Connection.h"
#include "base/Definitions.h"

namespace corvane::plugins::opcUaClient {
namespace {

using testing::decoderError;
using testing::expectError;
using testing::loadError;
using testing::ModelFolder;
using testing::Snippet;
using Auth = UserAuthentication;

// Messages shared by several cases or too long to inline; each case compares the loader's message
// against this exact text.
constexpr const char* kEmptyUrl = "empty URL in OPC UA connection";
// Raised at the userName value both when certificate authentication was chosen earlier and when
// userName appears a second time, so a repeated userName counts as a conflicting type.
constexpr const char* kUserNameConflict =
    R"(only one type of user authentication allowed. Other type than "username" is found)";
// The mirror case: userAuthenticationSecurityPolicy after userName, reported at the policy's
// value.
constexpr const char* kCertificateAuthenticationConflict =
    "only one type of user authentication allowed. "
    R"(Other type than "userAuthenticationSecurityPolicy" is found)";
// Security mode and policy must both be "None" or both be something else; this text is for a
// policy given while the mode is "None", the next one for the reverse.
constexpr const char* kPolicyNeedsSecureMode =
    R"(OPC UA client can not have security policy different than "None" )"
    R"(if the security mode is "None")";
constexpr const char* kModeNeedsSecurePolicy =
    R"(OPC UA client can not have security mode different than "None" )"
    R"(if the security policy is "None")";
// Any policy or mode other than "None" needs clientCertificate, and these two texts tell which of
// the two asked for it.
constexpr const char* kPolicyNeedsCertificate =
    R"(OPC UA client requires certificate for security policy other than "None")";
constexpr const char* kModeNeedsCertificate =
    R"(OPC UA client requires certificate for security modes other than "None")";
// Certificate user authentication is refused when the channel's own policy is "None"; the error
// points at that policy value.
constexpr const char* kCertificateAuthenticationOnNoneChannel =
    R"(not allowed authentication Security policy with Security Policy is "None" in the channel)";
// Reported at the object's opening brace, because the absent member has no position of its own.
constexpr const char* kCertificateAuthenticationNeedsCertificate =
    R"(missing "clientCertificate". )"
    R"(Certificate user authentication requires "clientCertificate")";
// Also reported at the object's opening brace rather than at the password member.
constexpr const char* kCertificateAuthenticationWithPassword =
    R"("password" configuration is not allowed with "certificateUserAuthentication")";

// Every test has a model folder with a client certificate and key that snippets may name.
class ConnectionConfig : public ::testing::Test {
protected:
    // Creates the files that snippets refer to by name, so loads that look for a file find it;
    // server.pem sits at the folder root, which the lookup test relies on to show that a copy
    // under certificates/ wins.
    ConnectionConfig() {
        folder.write("client.pem");
        folder.write("client.key");
        folder.write("server.pem");
    }

    // Runs Connection::load on the snippet's object with the folder's context and turns a failed
    // load into a LoadError holding message, line and column; a successful load gives an empty
    // optional.
    std::optional<testing::LoadError> load(Snippet& snippet) {
        return loadError([&] { connection->load(snippet.object(), context); });
    }
    // Loads a snippet that must be accepted into a connection of its own.
    const ConnectionSettings& accept(std::string_view text) {
        // A fresh connection for each call keeps settings from an earlier snippet, as in the
        // looped tests, from leaking into the next one.
        connection = factory.make<Connection>();
        Snippet snippet(text);
        const auto error = load(snippet);
        // gtest streams the message only when the check fails, so error is dereferenced only when
        // it holds a value.
        EXPECT_FALSE(error) << text << ": " << error->message;
        // The reference points into this connection and stays valid only until the next accept
        // replaces it.
        return connection->loadedSettings();
    }

    ModelFolder folder;
    // Depends on folder being declared above, since members are initialised in declaration order.
    config::Context context = folder.context();
    skill::ElementFactory factory;
    // Used by the parameterised tests through load; accept replaces it with a new one.
    std::shared_ptr<Connection> connection = factory.make<Connection>();
};

// One rejected snippet, with the exact message and the 1-based line and column the error must
// point at.
struct ErrorCase {
    const char* name;
    const char* json;
    std::string message;
    std::size_t line;
    std::size_t column;
};

// Columns count the snippet's characters: in {"endpointUrl": ""} the brace is column 1, the key
// spans 2 to 14, the colon is 15 and the space 16, so the empty value sits at 17. Bad values point
// at the value, an unknown key at the key itself (column 2), and missing or forbidden combinations
// at the opening brace, which is column 3 when two spaces come first.
const ErrorCase kErrorCases[] = {
    {"EmptyEndpointUrl", R"({"endpointUrl": ""})", kEmptyUrl, 1, 17},
    {"EmptyUrl", R"({"URL": ""})", kEmptyUrl, 1, 9},
    {"UserNameAfterCertificateAuthentication",
     R"({"endpointUrl": "opc.tcp://h:4840", )"
     R"("userAuthenticationSecurityPolicy": "Basic256", "userName": "op"})",
     kUserNameConflict, 1, 97},
    {"UserNameTwice", R"({"endpointUrl": "opc.tcp://h:4840", "userName": "a", "userName": "b"})",
     kUserNameConflict, 1, 66},
    {"CertificateAuthenticationAfterUserName",
     R"({"endpointUrl": "opc.tcp://h:4840", "userName": "op", )"
     R"("userAuthenticationSecurityPolicy": "Basic256"})",
     kCertificateAuthenticationConflict, 1, 91},
    {"PolicyNamedBasic128Rsa15",
     R"({"endpointUrl": "opc.tcp://h:4840", "securityPolicy": "Basic128Rsa15"})",
     "unknown security policy: Basic128Rsa15", 1, 55},
    {"LowerCaseUserAuthenticationPolicy", R"({"userAuthenticationSecurityPolicy": "basic256"})",
     "unknown security policy: basic256", 1, 38},
    {"UserAuthenticationPolicyNone", R"({"userAuthenticationSecurityPolicy": "None"})",
     R"(the user authentication security policy can not be "None")", 1, 38},
    {"EmptyApplicationUri", R"({"endpointUrl": "opc.tcp://h:4840", "applicationURI": ""})",
     "empty application URI in OPC UA connection", 1, 55},
    {"LowerCaseSecurityMode", R"({"securityMode": "sign"})", "unknown security mode: sign", 1, 18},
    {"ZeroPublishRequests",
     R"({
  "endpointUrl": "opc.tcp://h:4840",
  "publishRequests": 0
})",
     "OPC UA Connection has 0 publish requests", 3, 22},
    {"KeyDiffersInCase", R"({"endpointURL": "opc.tcp://h:4840"})",
     R"(unknown parameter "endpointURL")", 1, 2},
    {"MissingEndpointUrl", R"({"userName": "op"})", "OPC UA Connection missing endpointUrl", 1, 1},
    {"MissingEndpointUrlComesFirst", R"(  {"password": "secret", "securityMode": "Sign"})",
     "OPC UA Connection missing endpointUrl", 1, 3},
    {"PolicyWithModeNone",
     R"({"endpointUrl": "opc.tcp://h:4840", "securityMode": "None", )"
     R"("securityPolicy": "Basic256Sha256"})",
     kPolicyNeedsSecureMode, 1, 79},
    {"ModeWithPolicyNone",
     R"({"endpointUrl": "opc.tcp://h:4840", "securityMode": "Sign", )"
     R"("securityPolicy": "None"})",
     kModeNeedsSecurePolicy, 1, 53},
    {"PolicyWithoutCertificate",
     R"({"endpointUrl": "opc.tcp://h:4840", "securityPolicy": "Basic256"})",
     kPolicyNeedsCertificate, 1, 55},
    {"ModeWithoutCertificate", R"({"endpointUrl": "opc.tcp://h:4840", "securityMode": "Sign"})",
     kModeNeedsCertificate, 1, 53},
    {"CertificateAuthenticationOnNoneChannel",
     R"({"endpointUrl": "opc.tcp://h:4840",
 "userAuthenticationSecurityPolicy": "Basic256",
 "securityPolicy": "None"})",
     kCertificateAuthenticationOnNoneChannel, 3, 20},
    {"CertificateAuthenticationWithoutCertificate",
     "\n"
     R"({"endpointUrl": "opc.tcp://h:4840", )"
     R"("userAuthenticationSecurityPolicy": "Basic256"})",
     kCertificateAuthenticationNeedsCertificate, 2, 1},
    {"CertificateAuthenticationWithPassword",
     R"({"endpointUrl": "opc.tcp://h:4840", )"
     R"("clientCertificate": {"certificate": "client.pem", )"
     R"("privateKey": "client.key"}, )"
     R"("userAuthenticationSecurityPolicy": "Basic256", "password": "secret"})",
     kCertificateAuthenticationWithPassword, 1, 1},
    {"PasswordWithoutUserName", R"({"endpointUrl": "opc.tcp://h:4840", "password": "secret"})",
     "OPC UA Connection missing userName", 1, 1},
};

// Mixes the fixture into a value-parameterised test, so every case gets its own folder and
// connection.
class ConnectionConfigError : public ConnectionConfig,
                              public ::testing::WithParamInterface<ErrorCase> {};

// Each row loads into the fixture's default connection. MissingEndpointUrlComesFirst shows that
// endpointUrl is checked before the password and certificate rules, since that object breaks those
// rules as well.
TEST_P(ConnectionConfigError, StopsWithLocatedMessage) {
    const ErrorCase& c = GetParam();
    Snippet snippet(c.json);
    expectError(load(snippet), c.message, c.line, c.column);
}

// The row's name becomes the test's name, so names must stay unique and valid as gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(Messages, ConnectionConfigError, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The decoder's own errors, raised at the value: numbers out of range and wrong JSON types.
struct DecoderErrorCase {
    const char* name;
    const char* json;
    const char* key;
    bool range; // else a type error of a string key
};

// 65536 is one past the largest 16-bit value and -1 is below zero, so both are range errors; the
// other two rows put a non-string where a string is read.
const DecoderErrorCase kDecoderErrorCases[] = {
    {"PublishRequestsAboveSixteenBits", R"({"publishRequests": 65536})", "publishRequests", true},
    {"NegativePublishRequests", R"({"publishRequests": -1})", "publishRequests", true},
    {"EndpointUrlAsNumber", R"({"endpointUrl": 4840})", "endpointUrl", false},
    {"UserNameAsNull", R"({"userName": null})", "userName", false},
};

class ConnectionConfigDecoderError : public ConnectionConfig,
                                     public ::testing::WithParamInterface<DecoderErrorCase> {};

// The expected error comes from the same decoder acting on the same member, so the test pins which
// error the load raises and where, without restating the decoder's wording.
TEST_P(ConnectionConfigDecoderError, IsTheDecodersErrorAtTheValue) {
    const DecoderErrorCase& c = GetParam();
    Snippet snippet(c.json);
    const auto expected = decoderError([&] {
        auto& value = snippet.member(c.key);
        // For range cases the range error is raised here; otherwise reading the non-string member
        // as a string raises the type error.
        if (c.range) value.throwRangeError();
        (void)value.asString();
    });
    // The load must report exactly the error the decoder produced, location included.
    expectError(load(snippet), expected);
}

INSTANTIATE_TEST_SUITE_P(Values, ConnectionConfigDecoderError,
                         ::testing::ValuesIn(kDecoderErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With only endpointUrl given: no user authentication, empty strings, 10 publish requests, and
// every optional setting left unset.
TEST_F(ConnectionConfig, EndpointUrlAloneGivesTheDefaults) {
    const auto& s = accept(R"({"endpointUrl": "opc.tcp://plc1:4840"})");
    EXPECT_EQ(s.endpointUrl, "opc.tcp://plc1:4840");
    EXPECT_EQ(s.userAuthentication, Auth::kNone);
    EXPECT_EQ(s.userName, "");
    EXPECT_EQ(s.password, "");
    EXPECT_EQ(s.publishRequests, 10);
    EXPECT_FALSE(s.securityMode);
    EXPECT_FALSE(s.securityPolicy);
    EXPECT_FALSE(s.userAuthenticationSecurityPolicy);
    EXPECT_TRUE(s.clientCertificate.empty());
    EXPECT_FALSE(s.serverCertificate);
    EXPECT_EQ(s.applicationUri, "");
}

// "URL" and "endpointUrl" fill the same field, and whichever comes later in the object wins,
// whatever name it uses.
TEST_F(ConnectionConfig, LaterEndpointUrlWins) {
    EXPECT_EQ(accept(R"({"endpointUrl": "opc.tcp://a:1", "URL": "opc.tcp://b:2"})").endpointUrl,
              "opc.tcp://b:2");
    EXPECT_EQ(accept(R"({"URL": "opc.tcp://b:2", "endpointUrl": "opc.tcp://a:1"})").endpointUrl,
              "opc.tcp://a:1");
}

// Only the leading digits of the number are read, so "12.7" gives 12 and "1e3" gives 1; 65535, the
// largest 16-bit value, is kept whole.
TEST_F(ConnectionConfig, PublishRequestsReadsTheLeadingDigits) {
    const struct {
        const char* number;
        std::uint16_t expected;
    } cases[] = {{"65535", 65535}, {"1", 1}, {"12.7", 12}, {"1e3", 1}};
    for (const auto& c : cases) {
        const auto& s =
            accept(std::string(R"({"endpointUrl": "opc.tcp://h:1", "publishRequests": )") +
                   c.number + "}");
        EXPECT_EQ(s.publishRequests, c.expected) << c.number;
    }
}

// The order of userName and password doesn't matter, a missing password stays empty, and even an
// empty userName selects user-name authentication.
TEST_F(ConnectionConfig, UserNameAuthentication) {
    const struct {
        const char* json;
        const char* userName;
        const char* password;
    } cases[] = {
        {R"({"endpointUrl": "opc.tcp://h:1", "userName": "op", "password": "pw"})", "op", "pw"},
        {R"({"endpointUrl": "opc.tcp://h:1", "password": "pw", "userName": "op"})", "op", "pw"},
        {R"({"endpointUrl": "opc.tcp://h:1", "userName": "op"})", "op", ""},
        {R"({"endpointUrl": "opc.tcp://h:1", "userName": ""})", "", ""},
    };
    for (const auto& c : cases) {
        const auto& s = accept(c.json);
        EXPECT_EQ(s.userAuthentication, Auth::kUserName) << c.json;
        EXPECT_EQ(s.userName, c.userName) << c.json;
        EXPECT_EQ(s.password, c.password) << c.json;
    }
}

// Giving userAuthenticationSecurityPolicy is what selects certificate authentication; the
// certificate and key are resolved to paths that end in the names given.
TEST_F(ConnectionConfig, SecuredChannelWithCertificateAuthentication) {
    const auto& s = accept(R"({
        "endpointUrl": "opc.tcp://h:1",
        "clientCertificate": {"certificate": "client.pem", "privateKey": "client.key"},
        "applicationURI": "urn:corvane:test",
        "securityMode": "SignAndEncrypt",
        "securityPolicy": "Basic128Sha15",
        "userAuthenticationSecurityPolicy": "Aes256_Sha256_RsaPss"
    })");
    EXPECT_EQ(s.securityMode, UA_MESSAGESECURITYMODE_SIGNANDENCRYPT);
    EXPECT_EQ(s.securityPolicy, SecurityPolicy::kBasic128Rsa15);
    EXPECT_EQ(s.userAuthenticationSecurityPolicy, SecurityPolicy::kAes256Sha256RsaPss);
    EXPECT_EQ(s.userAuthentication, Auth::kCertificate);
    EXPECT_EQ(s.clientCertificate.certificatePath().filename(), "client.pem");
    EXPECT_EQ(s.clientCertificate.privateKeyPath().filename(), "client.key");
    EXPECT_EQ(s.applicationUri, "urn:corvane:test");
}

// Both "None" values are stored explicitly, and neither needs clientCertificate.
TEST_F(ConnectionConfig, NoneChannelNeedsNoCertificate) {
    const auto& s = accept(
        R"({"endpointUrl": "opc.tcp://h:1", "securityMode": "None", "securityPolicy": "None"})");
    EXPECT_EQ(s.securityMode, UA_MESSAGESECURITYMODE_NONE);
    EXPECT_EQ(s.securityPolicy, SecurityPolicy::kNone);
}

// The fixture also wrote server.pem at the folder root, yet the copy under certificates/ is
// chosen; equivalent compares the files themselves rather than how their paths are spelled.
TEST_F(ConnectionConfig, ServerCertificateIsLookedUpInTheCertificateFolderFirst) {
    const auto inSubfolder = folder.write("certificates/server.pem");
    const auto& s =
        accept(R"({"endpointUrl": "opc.tcp://h:1", "serverCertificate": "server.pem"})");
    ASSERT_TRUE(s.serverCertificate);
    EXPECT_TRUE(std::filesystem::equivalent(*s.serverCertificate, inSubfolder));
}

// A later empty value resets the server certificate to unset instead of failing.
TEST_F(ConnectionConfig, EmptyServerCertificateClearsAnEarlierOne) {
    const auto& s = accept(R"({"endpointUrl": "opc.tcp://h:1",
        "serverCertificate": "server.pem", "serverCertificate": ""})");
    EXPECT_FALSE(s.serverCertificate);
}

// The error points at the serverCertificate member's own location, which is read from the snippet
// rather than written out.
TEST_F(ConnectionConfig, MissingServerCertificateFileIsTheHostsLocatedError) {
    Snippet snippet(R"({"endpointUrl": "opc.tcp://h:1", "serverCertificate": "absent.pem"})");
    const auto error = load(snippet);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, R"(server certificate file "absent.pem" not found)");
    EXPECT_EQ(error->line, snippet.member("serverCertificate").location().line);
    EXPECT_EQ(error->column, snippet.member("serverCertificate").location().column);
}

} // namespace
} // namespace corvane::plugins::opcUaClient
