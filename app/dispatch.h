#pragma once

#include <QObject>

#include <functional>
#include <type_traits>

// Every event handler of the windows runs through here: a failure ends the handler, is
// shown in the error box, and the message loop goes on. No exception ever unwinds
// through the toolkit's own frames.
void Dispatch(const std::function<void()>& handler);

// Connects `signal` of `sender` to `handler`, called through Dispatch with the signal's
// arguments when it takes them, without when it takes none. `context` ends the
// connection when it is destroyed.
template<typename Sender, typename Signaller, typename... Arguments, typename Handler>
QMetaObject::Connection Wire(
    Sender* sender, void (Signaller::*signal)(Arguments...), QObject* context, Handler handler)
{
    // The choice is made here, on the signal's own argument types, and not inside a generic
    // slot: clang 14 compiles the branch a nested lambda discards there and fails on it.
    if constexpr (std::is_invocable_v<const Handler&, Arguments...>)
        return QObject::connect(sender, signal, context,
            [handler](Arguments... arguments) { Dispatch([&] { handler(arguments...); }); });
    else
        return QObject::connect(sender, signal, context, [handler] { Dispatch([&] { handler(); }); });
}
