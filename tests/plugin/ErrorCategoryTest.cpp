// The plug-in's and OpenSSL's error categories, and the diagnostic lines.

#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include "base/Diagnostics.h"
#include "base/ErrorCategory.h"
#include "ssl/ErrorCategory.h"

namespace corvane::plugins::opcUaClient {
namespace {

// Codes 1 to 11 have fixed texts, 0 reads like the system category's text for 0, and every other
// value, whether 12, 9999 or negative, gives the generic unknown-error text.
TEST(PluginErrorCategory, NameAndMessages) {
    EXPECT_STREQ(customErrorCategory().name(), "Corvane.opcUaClient");
    // makeErrorCode must return this very category object, because std::error_code compares
    // categories by address.
    EXPECT_EQ(&customErrorCategory(), &makeErrorCode(1).category());
    const struct {
        int code;
        std::string message;
    } cases[] = {
        {0, std::system_category().message(0)},
        {1, "internal error occur in the opcua client"},
        {2, "failed to retrieve the public key"},
        {3, "failed set the authentication user name"},
        {4, "failed set the authentication certificate"},
        {5, "certificate not allowed"},
        {6, "invalid certificate"},
        {7, "failed security check"},
        {8, "too many requested values to sent"},
        {9, "unknown signature type"},
        {10, "user token signature missing or invalid"},
        {11, "the URI specified in the ApplicationDescription does not match the URI in the "
             "certificate"},
        {12, "an unknown error occurred"},
        {9999, "an unknown error occurred"},
        {-1, "an unknown error occurred"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(makeErrorCode(c.code).value(), c.code);
        EXPECT_EQ(makeErrorCode(c.code).message(), c.message) << c.code;
    }
}

// Each listed status maps to its plug-in code and Good maps to 0; unlisted statuses, bad or
// uncertain, map to 9999, which the test above reads as unknown.
TEST(PluginErrorCategory, StatusCodeMapping) {
    const struct {
        UA_StatusCode status;
        int code;
    } cases[] = {
        {UA_STATUSCODE_GOOD, 0},
        {UA_STATUSCODE_BADINTERNALERROR, 1},
        {UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED, 5},
        {UA_STATUSCODE_BADCERTIFICATEINVALID, 6},
        {UA_STATUSCODE_BADSECURITYCHECKSFAILED, 7},
        {UA_STATUSCODE_BADUSERSIGNATUREINVALID, 10},
        {UA_STATUSCODE_BADCERTIFICATEURIINVALID, 11},
        {UA_STATUSCODE_BADTOOMANYSESSIONS, 9999},
        {UA_STATUSCODE_UNCERTAIN, 9999},
    };
    for (const auto& c : cases) {
        const std::error_code e = errorFromStatus(c.status);
        EXPECT_EQ(e.value(), c.code) << UA_StatusCode_name(c.status);
        // Even Good and unmapped statuses carry the plug-in category.
        EXPECT_EQ(&e.category(), &customErrorCategory());
    }
}

TEST(OpenSslErrorCategory, Messages) {
    const auto& category = ssl::errorCategory();
    EXPECT_STREQ(category.name(), "OpenSSL");

    // The asserts confirm that the packed number names the PEM library and its no-start-line
    // reason before its text is checked.
    const int noStartLine = 0x0480006C;
    ASSERT_EQ(ERR_GET_LIB(noStartLine), ERR_LIB_PEM);
    ASSERT_EQ(ERR_GET_REASON(noStartLine), PEM_R_NO_START_LINE);
    EXPECT_EQ(category.message(noStartLine), "PEM routines: no start line");

    // A reason OpenSSL has no text for keeps the library's name.
    EXPECT_EQ(category.message(static_cast<int>(ERR_PACK(ERR_LIB_PEM, 0, 0xFFF))),
              "PEM routines: unknown OpenSSL error code 04800fff");

    // The system library and non-positive codes read as system errors.
    const int system = static_cast<int>(ERR_PACK(ERR_LIB_SYS, 0, 2));
    // An error from OpenSSL's system library, like 0, gives the system category's text for the
    // whole value.
    EXPECT_EQ(category.message(system), std::system_category().message(system));
    EXPECT_EQ(category.message(0), std::system_category().message(0));
}

// Zero and numbers with the top bit set become system errors with that bit dropped: 0x80000000|13
// gives 13 and 0xFFFFFFFF gives 0x7FFFFFFF. The system library keeps only its reason, 2, and all
// other numbers stay whole under the OpenSSL category.
TEST(OpenSslErrorCategory, ErrorNumbersToCodes) {
    const struct {
        unsigned long e;
        int value;
        const std::error_category& category;
    } cases[] = {
        {0, 0, std::system_category()},
        {0x80000000UL | 13, 13, std::system_category()},
        {0xFFFFFFFFUL, 0x7FFFFFFF, std::system_category()},
        {ERR_PACK(ERR_LIB_SYS, 0, 2), 2, std::system_category()},
        {0x0480006C, 0x0480006C, ssl::errorCategory()},
        {0x05800087, 0x05800087, ssl::errorCategory()},
    };
    for (const auto& c : cases) {
        const std::error_code code = ssl::makeErrorCode(c.e);
        EXPECT_EQ(code.value(), c.value) << std::hex << c.e;
        EXPECT_EQ(&code.category(), &c.category) << std::hex << c.e;
    }
}

TEST(OpenSslErrorCategory, LastErrorTakesTheQueue) {
    // Empties the queue so that lastError sees nothing recorded.
    ERR_clear_error();
    // An empty queue yields this fixed code rather than 0, so a caller that found a failure always
    // gets a non-zero value.
    EXPECT_EQ(ssl::lastError(), 0x400C0107UL) << "nothing recorded";
    // User library (no name), reason "operation fail".
    EXPECT_EQ(ssl::errorCategory().message(0x400C0107), "operation fail");

    // A real failure: PEM text without any PEM block.
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf("no pem here", -1),
                                                        &BIO_free);
    ASSERT_TRUE(bio);
    // Parsing text that holds no PEM block fails and queues the no-start-line error that is read
    // next.
    EXPECT_EQ(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(ssl::lastError(), 0x0480006CUL);
    EXPECT_EQ(ERR_peek_error(), 0UL) << "taking the error empties the queue";
}

// Captures what is written to std::cerr while it lives.
class CerrCapture {
public:
    // buffer_ is declared before previous_, so it already exists when this initialiser hands its
    // buffer to std::cerr.
    CerrCapture() : previous_(std::cerr.rdbuf(buffer_.rdbuf())) {}
    // Restoring the old buffer keeps std::cerr from writing into this object's stream after it is
    // destroyed.
    ~CerrCapture() { std::cerr.rdbuf(previous_); }
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* previous_;
};

// A default Diagnostics writes each line plus a newline to std::cerr; one built with a sink hands
// the sink the bare line and writes nothing to std::cerr.
TEST(Diagnostics, OneLinePerFailureOnStandardErrorOrTheGivenSink) {
    const std::system_error systemError(makeErrorCode(6), "could not vet");
    const struct {
        void (*write)(const Diagnostics&, const std::system_error&);
        std::string line;
    } cases[] = {
        {[](const Diagnostics& d, const std::system_error& e) { d.warning(e); },
         "WARNING OPC UA Client: could not vet: invalid certificate"},
        {[](const Diagnostics& d, const std::system_error& e) { d.error(e); },
         "ERROR OPC UA Client: could not vet: invalid certificate"},
        {[](const Diagnostics& d, const std::system_error&) {
             // The status name follows "with" without a space, as the expected line shows.
             d.monitoredItemDeletionFailed(UA_STATUSCODE_BADNODEIDUNKNOWN);
         },
         "OPC UA deleting Monitored Item failed withBadNodeIdUnknown"},
    };
    for (const auto& c : cases) {
        {
            // The inner scope restores std::cerr before the second capture takes it over.
            CerrCapture capture;
            c.write(Diagnostics(), systemError);
            EXPECT_EQ(capture.text(), c.line + "\n");
        }
        std::vector<std::string> lines;
        CerrCapture capture;
        c.write(Diagnostics([&](std::string_view line) { lines.emplace_back(line); }), systemError);
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
        EXPECT_EQ(capture.text(), "");
    }
}

// guard returns true when the callable returns, and false after turning its exception into one
// error line; the sink here throws after recording, and guard does not let that exception out.
TEST(Diagnostics, GuardTurnsEveryExceptionIntoAnErrorLine) {
    std::vector<std::string> lines;
    const Diagnostics diagnostics([&](std::string_view line) {
        lines.emplace_back(line);
        throw std::runtime_error("a sink that fails is ignored");
    });
    EXPECT_TRUE(diagnostics.guard([] {}));
    EXPECT_FALSE(diagnostics.guard([] { throw std::bad_alloc(); }));
    EXPECT_FALSE(diagnostics.guard([] { throw 42; }));
    // One line per failing call, in call order; the call that returned adds nothing.
    EXPECT_EQ(lines, (std::vector<std::string>{"ERROR OPC UA Client: std::bad_alloc",
                                               "ERROR OPC UA Client: unknown exception"}));
}

} // namespace
} // namespace corvane::plugins::opcUaClient
