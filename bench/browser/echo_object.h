#pragma once
// The baseline's page partner: a plain QObject whose method returns its
// argument, so that the page gets the value back in the call's own answer.

#include <QObject>
#include <QString>

class CEchoObject : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  Q_INVOKABLE QString echo(double id, const QString& text) { return text; }
};
