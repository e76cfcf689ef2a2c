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
template<typename Sender, typename Signal, typename Handler>
QMetaObject::Connection Wire(Sender* sender, Signal signal, QObject* context, Handler handler)
{
    return QObject::connect(sender, signal, context, [handler](auto... arguments) {
        Dispatch([&] {
            if constexpr (std::is_invocable_v<const Handler&, decltype(arguments)...>)
                handler(arguments...);
            else
                handler();
        });
    });
}
