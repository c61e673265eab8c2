// store/pending.cpp: stand-ins until the real functions land; delete each as it does.
#include <cstdio>
#include <cstring>
#include "runtime/log.h"
#include "runtime/prog.h"
#include "runtime/sys.h"
#include "store/store.h"

