/*
 * Builds the whole response to one request as a string, in fixed stages: environment check, body,
 * form, address, allowed list, optional run, results, closing form. A stage that fails puts its
 * message and the page's end on the string and returns it, so later stages rest on what earlier
 * ones established.
 */
#include "gateway/request_handling.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "gateway/allowed_daemons.h"
#include "gateway/closing_form.h"
#include "gateway/form_fields.h"
#include "gateway/page.h"

namespace nodulex {
namespace {

constexpr char kInvalidAddress[] = "Invalid IP address.";

}  // namespace

std::string HandleRequest(const CgiEnvironment& environment, const BodyReader& readBody,
                          DaemonLink& link, const GatewayFiles& files) {
    std::string page = kPageHead;
    if (const std::string_view error = CheckCgiEnvironment(environment); !error.empty()) {
        AppendErrorEnd(page, error);
        return page;
    }
    // contentLength is dereferenced without a test of its own, so this must stay behind the
    // environment check.
    const std::string body = readBody(RequestBodyLimit(*environment.contentLength));
    const FormOutcome outcome = ParseGatewayForm(body);
    if (!outcome.error.empty()) {
        AppendErrorEnd(page, outcome.error);
        return page;
    }
    const GatewayForm& form = outcome.form;
    auto server = link.Resolve(form.address);
    if (!server) {
        AppendErrorEnd(page, kInvalidAddress);
        return page;
    }
    server->sin_family = AF_INET;
    server->sin_port = htons(PortNumber(form.port));
    // A daemon that the administrator's list leaves out is not reached at all, not even for
    // "Run".
    if (!DaemonAllowed(files.allowedDaemons, *server)) {
        AppendErrorEnd(page, kInvalidAddress);
        return page;
    }

    // A refused run password still counts as sent, so the results follow; a failed connection ends
    // the page here.
    if (form.run && !link.SendRun(*server, form.runPassword)) {
        AppendErrorEnd(page, kConnectError);
        return page;
    }
    // The error and the page's end are already appended on false.
    if (!AppendResults(page, *server, form.viewPassword, link, files)) {
        return page;
    }
    AppendClosingForm(page, form);
    return page;
}

}  // namespace nodulex
