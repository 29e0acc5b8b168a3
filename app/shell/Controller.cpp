// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/Controller.h"

#include "shell/MainComponent.h"

Controller::Controller (MainComponent& h, ProductManager& manager) : host (h), productManager (manager) {}

// The bodies follow in the controller's own change; until then each request is ignored.
void Controller::download (int) {}
void Controller::deleteProduct (int) {}
void Controller::deepVerify (int) {}
void Controller::versionHistory (int) {}
void Controller::cancelDownload (int) {}
void Controller::showError (const juce::String&) {}
void Controller::moveFamilyFolder (juce::String, juce::String) {}
void Controller::setFamilyFolder (juce::String, juce::String) {}
