/*
 * Gives each refused datagram one count under its reason's label and one error line, so that
 * metric and log agree.
 */
#include "request_refusal.hpp"

#include "datagram_decoder.hpp"
#include "intervention_metrics.hpp"

#include "libs/logger.hpp"

namespace vardex::intervention {

// The detail is used only for undecodable, and the size only for the other two reasons.
void refuse_request(request_refusal reason, std::size_t datagram_size, std::string_view detail)
{
    // There is no default case, so a compiler that checks enum switches can point out a new reason
    // left unhandled.
    switch (reason) {
    case request_refusal::undecodable:
        count_refusal("undecodable");
        VARDEX_LOG(libs::ERROR, "[iw] Can not decode message: " << detail);
        break;
    case request_refusal::oversized:
        count_refusal("oversized");
        VARDEX_LOG(libs::ERROR, "[iw] Refused datagram of " << datagram_size << " bytes: longer than "
                                                            << max_datagram_text << " bytes");
        break;
    case request_refusal::queue_full:
        count_refusal("queue_full");
        VARDEX_LOG(libs::ERROR, "[iw] Refused datagram of " << datagram_size << " bytes: command queue full");
        break;
    }
}

} // namespace vardex::intervention
