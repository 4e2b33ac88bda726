/*
 * Checks how the foreground activity and the counting beside it follow the scopes that began them.
 * The callback given to Activities counts the ends that come from dropping a scope, as opposed to
 * an explicit end. Most tests therefore compare both the foreground and that count after a scope
 * ends, moves or is replaced.
 */
#include "activity.h"

#include <QTest>

#include <optional>

class TestActivity : public QObject
{
    Q_OBJECT

private slots:
    void aScopeEndsItsActivityWhenTheCommandEnds()
    {
        int dropped = 0;
        Activities activities([&dropped] { ++dropped; });
        {
            Activities::Scope scope = activities.begin(Activity::searching);
            QCOMPARE(activities.foreground(), Activity::searching);
        }
        QCOMPARE(activities.foreground(), Activity::idle);
        QCOMPARE(dropped, 1); // nothing else showed the end
    }

    void anActivityEndedByItsCommandIsNotReportedAgain()
    {
        int dropped = 0;
        Activities activities([&dropped] { ++dropped; });
        {
            Activities::Scope scope = activities.begin(Activity::loading);
            // After an explicit end the destructor has nothing left to do, so the count stays 0.
            scope.end();
            QCOMPARE(activities.foreground(), Activity::idle);
        }
        QCOMPARE(dropped, 0);
    }

    void aNewerActivityOutlivesTheScopeItReplaced()
    {
        int dropped = 0;
        Activities activities([&dropped] { ++dropped; });
        std::optional<Activities::Scope> search = activities.begin(Activity::searching);
        Activities::Scope filter = activities.begin(Activity::filtering);
        // Filtering has replaced this scope's activity, so neither end() nor the destructor may
        // touch the foreground.
        search->end();
        search.reset();
        QCOMPARE(activities.foreground(), Activity::filtering);
        QCOMPARE(dropped, 0);
    }

    void anActivityEndedByAnotherCommandStaysEnded()
    {
        int dropped = 0;
        Activities activities([&dropped] { ++dropped; });
        std::optional<Activities::Scope> search = activities.begin(Activity::searching);
        activities.endForeground(); // a cancel
        search.reset();
        QCOMPARE(activities.foreground(), Activity::idle);
        QCOMPARE(dropped, 0);
    }

    void countingRunsBesideTheForeground()
    {
        Activities activities({});
        std::optional<Activities::Scope> counting = activities.beginCounting();
        std::optional<Activities::Scope> load = activities.begin(Activity::loading);
        QVERIFY(activities.isCounting());
        // Dropping one scope must leave the other's activity running; the second half checks the
        // reverse order.
        load.reset();
        QVERIFY(activities.isCounting());
        QCOMPARE(activities.foreground(), Activity::idle);
        load = activities.begin(Activity::loading);
        counting.reset();
        QVERIFY(!activities.isCounting());
        QCOMPARE(activities.foreground(), Activity::loading);
        activities.endAll();
        QVERIFY(!activities.isCounting());
        QCOMPARE(activities.foreground(), Activity::idle);
    }

    void aMovedScopeEndsOnce()
    {
        int dropped = 0;
        Activities activities([&dropped] { ++dropped; });
        Activities::Scope moved;
        {
            Activities::Scope scope = activities.begin(Activity::loading);
            // The emptied source is destroyed at the end of this block and must not end the
            // activity it gave away.
            moved = std::move(scope);
        }
        QCOMPARE(activities.foreground(), Activity::loading);
        // Assigning an empty scope ends the activity the target held, and reports it once.
        moved = Activities::Scope();
        QCOMPARE(activities.foreground(), Activity::idle);
        QCOMPARE(dropped, 1);
    }

    void aScopeOutlivingItsActivitiesDoesNothing()
    {
        // Held in an optional so that it can be destroyed before the scope, whose destructor runs
        // at the end of the test and would reach QFAIL if it still reported.
        std::optional<Activities> activities(std::in_place, [] { QFAIL("reported after the owner was gone"); });
        Activities::Scope scope = activities->begin(Activity::loading);
        activities.reset();
    }
};

QTEST_MAIN(TestActivity)
#include "tst_activity.moc"
