#pragma once

#include <functional>

class ModbusLink;
class QObject;

// Runs `fn` as soon as the link carries no transaction and no sequence holds
// it: at once when it is free now, otherwise later from the event loop
// (never inside the other sequence's wait). Nothing runs if `guard` is gone
// by then.
void whenLinkFree(ModbusLink &link, QObject *guard, std::function<void()> fn);
