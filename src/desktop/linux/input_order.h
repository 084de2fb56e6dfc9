#pragma once
// Keeps a click behind the keys typed before it. WebKit hands a view's key events to its page
// process one at a time, the next once the page has handled the one before, and its pointer
// events in a queue of their own: a click that comes while typed keys still wait reaches the page
// first, moves the focus, and the keys still waiting land in the field clicked.

#include <webkit2/webkit2.h>

namespace gtk_shell {

// Watches the view's input and the page's word that it has seen a key event (every frame's
// keydown and keyup, posted to the message handler "brisoletKeySeen" by the page script): while
// keys given to the view in the last second are not seen yet, a pointer press waits, and with it
// every input event that comes after it, until they are (at most a second).
void keep_clicks_behind_keys(WebKitWebView* view, WebKitUserContentManager* content);

}  // namespace gtk_shell
