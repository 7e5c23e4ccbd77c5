/*
 * Moves the given name and value into the attribute.
 */
#include "Mervane/Core/XMLAttribute.h"

#include <utility>

XMLAttribute::XMLAttribute(std::string name, std::string value)
    : name_(std::move(name)), value_(std::move(value)) {}
