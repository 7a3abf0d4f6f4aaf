/*
 * Appends fixed folder and file names to Qt's generic data location and returns the paths without
 * creating or checking anything.
 */
#include "base/CardTestFiles.h"

#include <QStandardPaths>

QString UserDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Halvex/Corvane/Probix";
}

QString DefaultReferenceFile() { return UserDataFolder() + "/SimFiles/Knowngood.sim"; }

QString DefaultFeedbackFile() { return UserDataFolder() + "/SimFiles/CorvaneFeedbackSim.sim"; }
