/*
 * Answers the form's five questions in order, waiting for each prompt before typing so that no key
 * lands in the question before it.
 */
#include "support/FormAnswers.h"

namespace FormAnswers {

void answerSearch(Tmux::Session& session, const Search& answers) {
    session.waitForText("Enter File Name (ie. *.BAT), F3 to Modify Default, or Esc to End", 23);
    session.typeText(answers.files);
    session.sendKeys({"Enter"});
    session.waitForText("Enter search string or Esc to restart", 23);
    session.typeText(answers.searchText);
    session.sendKeys({"Enter"});
    session.waitForText("Enter Y or N as required, or press Esc to Restart", 23);
    session.typeText(answers.exactCase);
    session.sendKeys({"Enter"});
    session.waitForText("Enter Replacement String (Preceed File Text File Name With #T#", 23);
    // Nothing is typed here: Enter alone passes the replacement question, and the next wait shows
    // that the form moved on.
    session.sendKeys({"Enter"});
    session.waitForText("Enter Output Device/File Name or Esc to Restart", 23);
    session.typeText(answers.output);
    session.sendKeys({"Enter"});
}

} // namespace FormAnswers
