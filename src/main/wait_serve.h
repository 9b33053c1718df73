// What a window does for itself while it waits for a database call.
#pragma once

// One short round of the restricted event loop: the events of `categories`
// (wxEVT_CATEGORY_TIMER, ...) and what sizes and draws the windows. Keys,
// clicks, focus and the close box stay queued, in their order, until the
// wait is over. Nothing happens inside another yield.
void ServeWhileWaiting(long categories);
