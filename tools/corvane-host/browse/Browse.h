#pragma once

namespace corvane::host {

// "corvane-host browse URL [OPTIONS]": lists the variables below a server's Objects folder and
// can write a model for them. `argv[0]` is "browse". Returns the exit status.
int runBrowse(int argc, const char* const* argv);

} // namespace corvane::host
