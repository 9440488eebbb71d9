#pragma once
// A hook for the system tests only: when VE_ZIREZUZIRA_TEST_PROBE names a file of JavaScript,
// its text is run once as the body of an async function in the first page that finishes loading,
// and the value it resolves to (or its error) is written as JSON to the same path + ".result".
// Without the variable nothing is installed.

#include <webkit2/webkit2.h>

namespace vez::shell {

void install_test_probe(WebKitWebView* view);

}  // namespace vez::shell
