// The recorder service's engine start and stop (`StartOvinService`,
// `StopOvinService`) and the host items it gives the engine.
//
// Both run the engine's one sequence (engine/enginesteps.h) in the
// service's order, with the service's own steps: the working folder from
// [OvinFile] "Current Directory", two beeps when the capture engine cannot
// run, the version key and record, and the end of the start-up quiet period
// on a thread of its own (`StartUpTimerThread`). There are no windows: no
// menus, camera windows, layout or picture display.
#pragma once

#include "engine/enginesteps.h"

// The engine start, on the service's start thread. False when the capture
// engine could not be set up: then only the working folder and the recovery
// log were set up, and StopOvinService closes the recovery log alone.
bool StartOvinService();
// The engine stop: ends the start-up quiet period's thread first (so "DVR
// Started" never follows "Program Terminated"), then closes what the start
// set up. Nothing when no start ran.
void StopOvinService();

// The service's table: every engine module's steps and the service's own.
EngineSteps ServiceEngineSteps();
// Tests: a table in place of the service's, until the reset.
void SetServiceStepsForTesting(EngineSteps steps);
void ResetOvinServiceForTesting();

// The version class of the system the recorder runs as (as the windowed
// recorder's): 5.
int GetSystemOS();
