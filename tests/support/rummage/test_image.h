// A built PE file and the ImageView indexed over it, kept together.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/rummage/pe_builder.h"

namespace mistveil::testing {

// file_ is declared before view_ and filled first, because the view is indexed over its bytes.
// Copying is barred since a copied view would still refer to the first object's buffer.
class TestImage {
public:
    explicit TestImage(const PeBuilder& pe) : file_(pe.build()) {
        std::optional<ImageView> view = index_image(file_.data(), file_.size());
        // EXPECT, since googletest's ASSERT macros cannot be used in a constructor; after a
        // failure the view stays default-constructed.
        EXPECT_TRUE(view) << "the builder made a file the reader rejects";
        if (view) {
            view_ = std::move(*view);
        }
    }
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;

    ImageView& view() { return view_; }
    const ImageView& view() const { return view_; }
    // The same sum reference_find makes, so its results can be compared with pointer().
    std::uint64_t address(std::uint64_t rva) const { return view_.load_base + rva; }
    void* pointer(std::uint64_t rva) const {
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address(rva)));
    }

private:
    Bytes file_;
    ImageView view_;
};

}  // namespace mistveil::testing
