#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace vardex::agent::render {

// Text of a stored key: cut to its width minus one byte, like a NUL-terminated C field.
template <std::size_t Width>
class key_text {
public:
    void assign(std::string_view text)
    {
        length_ = static_cast<std::uint16_t>(text.size() < Width ? text.size() : Width - 1);
        if (length_ != 0)
            std::memcpy(text_, text.data(), length_);
        text_[length_] = '\0';
    }
    std::string_view view() const { return {text_, length_}; }

private:
    char text_[Width];
    std::uint16_t length_;
};

inline std::size_t hash_mix(std::size_t seed, std::size_t value)
{
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Window of recently seen keys that suppresses repeated records.
// Only the keys remembered since the window last restarted are consulted (at most
// 1023); remembering one more restarts the window with that key alone. A hash index
// over the current window keeps a look-up independent of how full the window is.
// `Slot` stores one key: `assign(key)`, `view()` returning the key, and a free
// function `key_hash(key)`.
template <class Slot>
class recent_table {
public:
    using key = decltype(std::declval<const Slot&>().view());
    static constexpr std::int32_t slot_count = 1024;

    recent_table() { clear_index(); }

    bool contains(const key& wanted) const
    {
        const std::size_t hash = key_hash(wanted);
        for (std::size_t at = hash & index_mask;; at = (at + 1) & index_mask) {
            const index_entry& entry = index_[at];
            if (entry.slot < 0)
                return false;
            if (entry.hash == hash && slots_[entry.slot].view() == wanted)
                return true;
        }
    }

    void remember(const key& added)
    {
        if (count_ > slot_count - 2) {
            count_ = 0;
            clear_index();
        }
        Slot& slot = slots_[count_];
        slot.assign(added);
        const std::size_t hash = key_hash(slot.view());
        std::size_t at = hash & index_mask;
        while (index_[at].slot >= 0)
            at = (at + 1) & index_mask;
        index_[at] = {hash, count_};
        ++count_;
    }

    // Number of slots filled since the window last restarted.
    std::int32_t count() const { return count_; }

private:
    struct index_entry {
        std::size_t hash;
        std::int32_t slot;
    };
    // Twice the window, so probe runs stay short and always end at a free entry.
    static constexpr std::size_t index_size = 2048;
    static constexpr std::size_t index_mask = index_size - 1;

    void clear_index() { index_.fill(index_entry{0, -1}); }

    std::array<Slot, slot_count> slots_{};
    std::array<index_entry, index_size> index_;
    std::int32_t count_ = 0;
};

} // namespace vardex::agent::render
