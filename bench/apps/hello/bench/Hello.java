package bench;

/** The smallest application: one line on standard output. */
public final class Hello {
    private Hello() {
    }

    public static void main(String[] args) {
        System.out.println("Hello from the start-up benchmark");
    }
}
