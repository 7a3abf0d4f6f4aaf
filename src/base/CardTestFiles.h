// Where the SD print-and-compare test finds its files unless the settings
// name others: the known-good reference and the feedback file that the
// simulated engine writes, both in the user's data folder.
#pragma once

#include <QString>

// "Halvex/Corvane/Probix" in the user's data folder.
QString UserDataFolder();
QString DefaultReferenceFile();  // .../SimFiles/Knowngood.sim
QString DefaultFeedbackFile();   // .../SimFiles/CorvaneFeedbackSim.sim
