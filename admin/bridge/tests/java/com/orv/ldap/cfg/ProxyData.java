package com.orv.ldap.cfg;

import java.util.ArrayList;
import java.util.List;

/** The task data as the configuration tool holds it. */
public class ProxyData {
    public String TaskCommand;
    public int PID;
    public int TaskPID;
    public long StartTime;
    public long StopTime;
    public int ReturnCode;
    private final List<String[]> pairs = new ArrayList<>();

    public void setNameValuePair(String name, String value) { pairs.add(new String[] {name, value}); }
    public int getNameValuePairSize() { return pairs.size(); }
    public String getNameOfPair(int i) { return pairs.get(i)[0]; }
    public String getValueOfPair(int i) { return pairs.get(i)[1]; }
    public void clearPairs() { pairs.clear(); }

    public native int readData(String fileName);
    public native int writeData(String fileName);
}
