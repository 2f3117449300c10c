/*
 * Starts a pthread with a given stack size and hands it the body through a heap-allocated function
 * object. The constructor owns that object until the thread has started, then run_body frees it.
 * The owner must call join before destruction, or the destructor aborts.
 */
#include "sized_stack_thread.hpp"

#include <cstdlib>
#include <memory>
#include <system_error>

namespace vardex::intervention {

namespace {

void* run_body(void* body)
{
    const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
    (*owned)();
    return nullptr;
}

} // namespace

sized_stack_thread::sized_stack_thread(std::size_t stack_size, std::function<void()> body)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int rc = pthread_attr_setstacksize(&attributes, stack_size);
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    if (rc == 0)
        rc = pthread_create(&thread_, &attributes, run_body, owned.get());
    pthread_attr_destroy(&attributes);
    // The body is still held by owned here, so the throw frees it.
    if (rc != 0)
        throw std::system_error(rc, std::generic_category(), "Can not start thread");
    static_cast<void>(owned.release()); // the thread owns it now
    joinable_ = true;
}

sized_stack_thread::~sized_stack_thread()
{
    // Leaving a running thread behind would be a bug in the owner.
    if (joinable_)
        std::abort();
}

void sized_stack_thread::join()
{
    if (joinable_) {
        pthread_join(thread_, nullptr);
        // Makes a second join do nothing and lets the destructor pass.
        joinable_ = false;
    }
}

} // namespace vardex::intervention
