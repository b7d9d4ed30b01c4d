// Opening and closing the display with a given backend.
#include "kit/display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include "kit/backend.h"
#include "kit/screen.h"

namespace kit {
namespace {

TEST(Display, HeadlessBackendOpenRefreshClose) {
    HeadlessBackend first;
    HeadlessBackend second;
    EXPECT_FALSE(display_open());
    open_display(&first);
    EXPECT_TRUE(display_open());
    EXPECT_EQ(backend(), &first);
    refresh();
    refresh();
    EXPECT_EQ(first.presents(), 2);

    // Opening again hands the first backend back before taking the new one.
    open_display(&second);
    EXPECT_TRUE(first.closed());
    EXPECT_EQ(backend(), &second);

    close_display();
    EXPECT_TRUE(second.closed());
    EXPECT_FALSE(display_open());
    EXPECT_EQ(backend(), nullptr);
    close_display(); // closed already: nothing
    refresh();       // no backend: nothing
    EXPECT_EQ(second.presents(), 0);
}

} // namespace
} // namespace kit
