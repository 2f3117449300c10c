/* C interface for local programs that subscribe to the Vardex agent's event topics.
 * The agent listens on /var/run/vardex.sock ($VARDEX_ROOT/var/run/vardex.sock when VARDEX_ROOT is
 * set and non-empty). Link with `pkg-config --libs vardex-sub`. */
#ifndef VARDEX_SUB_H
#define VARDEX_SUB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Subscribes to every topic bit set in `topic` (low 28 bits; 0 is the control topic).
 * Returns an opaque handle, or NULL when the topic is invalid or the agent refuses. */
void *SecMsgSub(unsigned int topic);

/* Blocks until the next message and copies it, NUL-terminated and truncated to
 * `length` - 1 bytes, into `buffer`. Keep-alives and failures leave it empty. */
void SecMsgReadFrom(void *handle, char *buffer, int32_t length);

/* Ends the subscription and frees the handle. A read that another thread has pending on the
 * handle returns at once with an empty buffer. */
void SecMsgUnSub(void *handle);

#ifdef __cplusplus
}
#endif

#endif /* VARDEX_SUB_H */
