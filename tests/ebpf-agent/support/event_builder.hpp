/*
 * Builds kernel records by hand, so that tests can go through rendering without loading a probe.
 * The constructor fills in the defaults, chained setters replace single fields, and event() lends
 * out the result. Text goes through set_field, which takes the width from the array type. The
 * defaults have to agree with render_fixture::head(), which spells out the same values as text.
 */
#pragma once

#include "ebpf-kernel/ebpf_types.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace vardex::agent::test {

// Copies `text` into a record field; text as wide as the field leaves it without a NUL, as the probes may.
template <std::size_t Width>
void set_field(char (&field)[Width], std::string_view text)
{
    // Clearing the whole field first means a shorter text leaves nothing of a longer one. With a
    // width of 16, "bash" gives 4 bytes and 12 zeros, while 20 characters are cut to 16 with no
    // NUL.
    std::memset(field, 0, Width);
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty())
        std::memcpy(field, text.data(), std::min(text.size(), Width));
}

// Zeroed record with the header fields most lines show; setters override them.
class event_builder {
public:
    event_builder(std::int32_t type, std::string_view event_name) : event_(std::make_unique<ebpf_event>())
    {
        event_->type = type;
        set_field(event_->event_name, event_name);
        // Pid 4200000 lies above 4194304, the highest limit Linux allows, so no live process can
        // match it.
        comm("bash").exe("bash").pcomm("sshd").nodename("host1").pid(4200000).ids(1000, 1001);
        event_->sid = 77;
        event_->ppid = 66;
        event_->pns = 4026531836u;
        event_->root_pns = 4026531835u;
    }

    event_builder& status(std::string_view text) { return text_field(event_->status, text); }
    event_builder& comm(std::string_view text) { return text_field(event_->comm, text); }
    event_builder& exe(std::string_view text) { return text_field(event_->exe, text); }
    event_builder& pcomm(std::string_view text) { return text_field(event_->pcomm, text); }
    event_builder& nodename(std::string_view text) { return text_field(event_->nodename, text); }
    event_builder& file(std::string_view text) { return text_field(event_->finfo.filename, text); }
    event_builder& attr(std::string_view name) { return text_field(event_->finfo.name, name); }
    event_builder& values(std::string_view value, std::string_view old_value)
    {
        set_field(event_->finfo.value, value);
        return text_field(event_->finfo.old_value, old_value);
    }
    // Leaving out `envp` clears the field, including a value set by an earlier call.
    event_builder& command(std::string_view argv, std::string_view envp = {})
    {
        set_field(event_->process_info.argv, argv);
        return text_field(event_->process_info.envp, envp);
    }
    // Equal ids describe the main thread of a process that leads its group.
    event_builder& pid(std::uint32_t value)
    {
        event_->pid = event_->tgid = event_->pgid = event_->tid = value;
        return *this;
    }
    event_builder& ids(std::uint32_t uid, std::uint32_t gid)
    {
        event_->uid = uid;
        event_->gid = gid;
        return *this;
    }
    // Any other field: builder.with([](ebpf_event& e) { e.ret = -28; })
    template <class Edit>
    event_builder& with(Edit edit)
    {
        edit(*event_);
        return *this;
    }

    // The reference is valid only while the builder lives; one taken from a temporary ends with
    // the full expression.
    const ebpf_event& event() const { return *event_; }

private:
    template <std::size_t Width>
    event_builder& text_field(char (&field)[Width], std::string_view text)
    {
        set_field(field, text);
        return *this;
    }

    std::unique_ptr<ebpf_event> event_;
};

} // namespace vardex::agent::test
