// The whole uvw layer: the project's thin C++ interface to libuv.
#pragma once

#include "uvw/addr.h"
#include "uvw/async.h"
#include "uvw/dns.h"
#include "uvw/event.h"
#include "uvw/idle.h"
#include "uvw/loop.h"
#include "uvw/poll.h"
#include "uvw/prepare.h"
#include "uvw/signal.h"
#include "uvw/tcp.h"
#include "uvw/timer.h"
