package bench;

import java.util.Arrays;
import java.util.concurrent.locks.LockSupport;
import quenmar.tavrel.updater.OnlineUpdater;

/**
 * Times update-check requests on the calling Java thread: a burst of back-to-back requests,
 * timed in batches, and single requests with a pause before each, so that every one of them
 * finds the main thread idle and has to wake it. Prints the median cost of one request of each
 * kind in nanoseconds.
 */
public final class CheckLoop {
    private static final int WARM_UP = 5000;
    private static final int BATCHES = 200;
    private static final int BATCH = 100;
    private static final int SINGLES = 500;

    private CheckLoop() {
    }

    private static long median(long[] values) {
        long[] sorted = values.clone();
        Arrays.sort(sorted);
        return sorted[sorted.length / 2];
    }

    public static void main(String[] args) throws InterruptedException {
        for (int i = 0; i < WARM_UP; ++i) {
            OnlineUpdater.checkForUpdates();
        }
        Thread.sleep(200);

        long[] batches = new long[BATCHES];
        for (int b = 0; b < BATCHES; ++b) {
            long start = System.nanoTime();
            for (int i = 0; i < BATCH; ++i) {
                OnlineUpdater.checkForUpdates();
            }
            batches[b] = (System.nanoTime() - start) / BATCH;
        }
        Thread.sleep(200);

        long[] singles = new long[SINGLES];
        for (int s = 0; s < SINGLES; ++s) {
            LockSupport.parkNanos(300_000);
            long start = System.nanoTime();
            OnlineUpdater.checkForUpdates();
            singles[s] = System.nanoTime() - start;
        }
        long clock = System.nanoTime();
        long clockCost = System.nanoTime() - clock;

        System.out.println("burst_ns=" + median(batches));
        System.out.println("single_ns=" + median(singles));
        System.out.println("clock_ns=" + clockCost);
    }
}
