#pragma once
// The shared text list (network clipboard): in memory, at most 100 entries, or with
// clipPersist in the store's bucket clipv1, without limit. Every change is announced to
// the other browsers as refresh|text|add or refresh|text|sub.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <shared_mutex>
#include <string>
#include <vector>

#include "db/records.hpp"
#include "http/context.hpp"

namespace corvane::request {

using db::TextShareItem;

// The in-memory list, oldest first. IDs are random and may repeat; every lookup by ID
// takes the oldest entry that has it.
class SafeSlice {
  public:
    static constexpr std::size_t kMaxEntries = 100;

    // Appends, first dropping the oldest entry when the list is full (one lock for both,
    // so the limit holds at every moment).
    void Append(TextShareItem item);
    // Deletes the first entry with the ID; an absent ID changes nothing.
    void remove(std::uint64_t id);
    // A copy of every entry, oldest first.
    std::vector<TextShareItem> GetAll() const;
    // The content of the first entry with the ID, or "" when there is none.
    std::string Get(std::uint64_t id) const;

  private:
    mutable std::shared_mutex mutex_;  // guards items_
    std::deque<TextShareItem> items_;
};

// The process's in-memory list.
SafeSlice& textSlice();

// GET /api/textList: query `last` and `size` page the stored list (newest first, below
// `last`); the in-memory list is answered whole, oldest first.
void getTextShareList(http::Context& c);
// POST /api/addText: body {content, icon, name}; refused with "剪切板已关闭" when the
// clipboard is closed.
void addShareText(http::Context& c);
// POST /api/text-remove: body shaped as a TextShareItem; `id` is removed and `content` logged.
void removeText(http::Context& c);
// GET /api/qrCodeShort: query `id`; the entry's text as plain text.
void contentShort(http::Context& c);

}  // namespace corvane::request
